#include "files/background_flush.h"

#include "files/flush_thread.h"

namespace {

struct BackgroundFlush {
    FlushThread thread;
    bool running = false;
    int fd = -1;                // the file the running (or last) flush is for
    int error = 0;              // the first failure of a finished flush of `fd`
    std::uint64_t started = 0;  // flushes of `fd` started
    std::uint64_t good = 0;     // the number of the last one that ended well
};

BackgroundFlush g_flush;

void Record(int result) {
    g_flush.running = false;
    if (result != 0) {
        if (g_flush.error == 0) g_flush.error = result;
    } else {
        g_flush.good = g_flush.started;
    }
}

// Takes the end of the running flush, waiting for it when `wait` is set. True when none
// runs afterwards.
bool Reap(bool wait) {
    if (!g_flush.running) return true;
    int result = 0;
    if (wait) {
        result = WaitThreadFlush(g_flush.thread);
    } else if (!ThreadFlushEnded(g_flush.thread, result)) {
        return false;
    }
    Record(result);
    return true;
}

}  // namespace

void StartFlushInBackground(int fd) {
    if (fd < 0) return;
    if (!Reap(false)) return;
    if (g_flush.fd != fd) {
        g_flush.error = 0;
        g_flush.started = 0;
        g_flush.good = 0;
    }
    if (!StartThreadFlush(g_flush.thread, fd)) return;
    g_flush.running = true;
    g_flush.fd = fd;
    ++g_flush.started;
}

int EndFlushInBackground(int fd) {
    if (g_flush.fd != fd) return 0;
    Reap(true);
    const int error = g_flush.error;
    g_flush.error = 0;
    g_flush.fd = -1;
    g_flush.started = 0;
    g_flush.good = 0;
    return error;
}

std::uint64_t FlushesStartedInBackground(int fd) { return g_flush.fd == fd ? g_flush.started : 0; }

std::uint64_t FlushesDoneInBackground(int fd, bool wait) {
    if (g_flush.fd != fd) return 0;
    Reap(wait);
    return g_flush.good;
}
