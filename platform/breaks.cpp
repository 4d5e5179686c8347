/*
 * Counts break signals in a handler and leaves acting on them to ordinary code, which ends the run
 * at its own check points unless breaks are deferred.
 */
#include "platform/breaks.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "platform/errors.h"

namespace {

volatile std::sig_atomic_t g_breaks = 0;
// A plain bool is enough, since the signal handler does not touch it.
bool g_deferred = false;

extern "C" void OnBreakSignal(int) {
    // The cap keeps repeated signals from overflowing the counter.
    if (g_breaks < 1000) g_breaks = g_breaks + 1;
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR and notices the break
    for (int sig : kBreakSignals) sigaction(sig, &action, nullptr);
}

void RemoveBreakHandlers() {
    for (int sig : kBreakSignals) std::signal(sig, SIG_DFL);
}

int BreakCount() { return g_breaks; }

void SetBreaksDeferred(bool deferred) { g_deferred = deferred; }

bool BreaksDeferred() { return g_deferred; }

void CheckForBreak() {
    if (g_breaks > 0 && !g_deferred) EndRunByBreak();
}

void WaitForInputOrBreak(int fd) {
    sigset_t breaks, before;
    sigemptyset(&breaks);
    for (int sig : kBreakSignals) sigaddset(&breaks, sig);
    // Blocked before the count is tested, so a signal arriving between the test and ppoll stays
    // pending and wakes ppoll instead of being missed.
    pthread_sigmask(SIG_BLOCK, &breaks, &before);
    for (;;) {
        if (g_breaks > 0 && !g_deferred) {
            // Restored first, so the run does not end with these signals still blocked.
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            EndRunByBreak();
        }
        pollfd wanted{fd, POLLIN, 0};
        // The mask of before the call is in force only while ppoll waits.
        if (::ppoll(&wanted, 1, nullptr, &before) >= 0 || errno != EINTR) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
