#include "platform/background_flush.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

struct BackgroundFlush {
    aio_context_t context = 0;
    bool unavailable = false;  // the system refused a context or a flush request
    bool running = false;
    int fd = -1;                // the file the running (or last) flush is for
    int error = 0;              // the first failure of a finished flush of `fd`
    std::uint64_t started = 0;  // flushes of `fd` started
    std::uint64_t good = 0;     // the number of the last one that ended well
    iocb request{};             // must stay in place while the flush runs
};

BackgroundFlush g_flush;

void Record(const io_event& event) {
    g_flush.running = false;
    const long long result = event.res;
    if (result < 0 && result != -EINVAL && result != -EROFS) {
        if (g_flush.error == 0) g_flush.error = static_cast<int>(-result);
    } else {
        g_flush.good = g_flush.started;
    }
}

// Takes the completion of the running flush, waiting for it when `wait` is set. True when
// none runs afterwards.
bool Reap(bool wait) {
    if (!g_flush.running) return true;
    io_event event{};
    timespec none{0, 0};
    for (;;) {
        const long got =
            syscall(SYS_io_getevents, g_flush.context, wait ? 1 : 0, 1, &event, wait ? nullptr : &none);
        if (got == 1) {
            Record(event);
            return true;
        }
        if (got == 0) return false;  // still running (only when not waiting)
        if (errno == EINTR) continue;
        // The context is unusable; the flush at the close still makes the data durable.
        g_flush.running = false;
        g_flush.unavailable = true;
        return true;
    }
}

}  // namespace

void StartFlushInBackground(int fd) {
    if (g_flush.unavailable || fd < 0) return;
    if (!Reap(false)) return;
    if (g_flush.fd != fd) {
        g_flush.error = 0;
        g_flush.started = 0;
        g_flush.good = 0;
    }
    if (g_flush.context == 0 && syscall(SYS_io_setup, 1, &g_flush.context) != 0) {
        g_flush.context = 0;
        g_flush.unavailable = true;
        return;
    }
    std::memset(&g_flush.request, 0, sizeof g_flush.request);
    g_flush.request.aio_fildes = static_cast<__u32>(fd);
    g_flush.request.aio_lio_opcode = IOCB_CMD_FDSYNC;
    iocb* requests[1] = {&g_flush.request};
    if (syscall(SYS_io_submit, g_flush.context, 1, requests) != 1) {
        g_flush.unavailable = errno != EAGAIN && errno != EINTR;
        return;
    }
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
