#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace {

// Counted by the handler and read by worker threads too: a lock-free atomic serves both.
std::atomic<int> g_breaks{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool g_deferred = false;

extern "C" void OnBreakSignal(int) {
    if (g_breaks.load() < 1000) g_breaks.fetch_add(1);
}

// The terminal layer holds the same set back around its wait for a key (WaitForBytes).
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool g_installed[std::size(kBreakSignals)] = {};

bool IgnoredNow(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == SIG_IGN;
}

}  // namespace

void InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR and notices the break
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
        // Whoever started the run with a signal ignored (nohup) asked for it not to stop it.
        if (IgnoredNow(kBreakSignals[i])) continue;
        g_installed[i] = sigaction(kBreakSignals[i], &action, nullptr) == 0;
    }
}

void RemoveBreakHandlers() {
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
        if (g_installed[i]) std::signal(kBreakSignals[i], SIG_DFL);
        g_installed[i] = false;
    }
}

int BreakCount() { return g_breaks; }

void SetBreaksDeferred(bool deferred) { g_deferred = deferred; }

bool BreaksDeferred() { return g_deferred; }

bool BreakPending() { return g_breaks > 0 && !g_deferred; }

bool WaitForInputOrBreak(int fd) {
    sigset_t breaks, before;
    sigemptyset(&breaks);
    for (int sig : kBreakSignals) sigaddset(&breaks, sig);
    pthread_sigmask(SIG_BLOCK, &breaks, &before);
    bool broken = false;
    for (;;) {
        if (BreakPending()) {
            broken = true;
            break;
        }
        pollfd wanted{fd, POLLIN, 0};
        // The mask of before the call is in force only while ppoll waits.
        if (::ppoll(&wanted, 1, nullptr, &before) >= 0 || errno != EINTR) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return broken;
}
