#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "platform/default_action.h"

namespace {

// Counted by the handler and read by worker threads too: lock-free atomics serve both.
std::atomic<int> g_breaks{0};
std::atomic<bool> g_endNow{false};
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
bool g_deferred = false;

// Breaks that let the file in hand finish.
constexpr int kFileBreaks[] = {SIGINT, SIGQUIT};
// Signals that ask the run to end now: a shutdown (SIGTERM, then SIGKILL a few seconds
// later), a hang-up, a CPU-time limit, and every other one whose default ends the process.
constexpr int kEndNowSignals[] = {SIGTERM, SIGHUP,    SIGXCPU, SIGPWR,  SIGUSR1,  SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGSTKFLT};
constexpr std::size_t kFixedCount = std::size(kFileBreaks) + std::size(kEndNowSignals);
// The real-time signals end a process too; their range is known only at run time.
constexpr std::size_t kMaxSignals = kFixedCount + 64;
bool g_installed[kMaxSignals] = {};

// The break signal number `i` (0 .. BreakSignalCount() - 1).
int BreakSignalAt(std::size_t i) {
    if (i < std::size(kFileBreaks)) return kFileBreaks[i];
    if (i < kFixedCount) return kEndNowSignals[i - std::size(kFileBreaks)];
    return SIGRTMIN + static_cast<int>(i - kFixedCount);
}

std::size_t BreakSignalCount() {
    const auto realTime = static_cast<std::size_t>(SIGRTMAX - SIGRTMIN + 1);
    return kFixedCount + (realTime < kMaxSignals - kFixedCount ? realTime : kMaxSignals - kFixedCount);
}

bool EndsNow(int sig) {
    return std::find(std::begin(kFileBreaks), std::end(kFileBreaks), sig) == std::end(kFileBreaks);
}

extern "C" void OnBreakSignal(int sig) {
    const bool now = EndsNow(sig);
    // The first signal that asks to end now names the end; else the first break does.
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, sig) && now && !g_endNow.load()) g_signal.store(sig);
    if (now) g_endNow.store(true);
    if (g_breaks.load() < 1000) g_breaks.fetch_add(1);
}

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
    for (std::size_t i = 0; i < BreakSignalCount(); ++i) {
        const int sig = BreakSignalAt(i);
        // Whoever started the run with a signal ignored (nohup) asked for it not to stop it.
        if (IgnoredNow(sig)) continue;
        g_installed[i] = sigaction(sig, &action, nullptr) == 0;
    }
}

void RemoveBreakHandlers() {
    for (std::size_t i = 0; i < BreakSignalCount(); ++i) {
        if (g_installed[i]) std::signal(BreakSignalAt(i), SIG_DFL);
        g_installed[i] = false;
    }
}

void AddBreakSignals(sigset_t& set) {
    for (std::size_t i = 0; i < BreakSignalCount(); ++i) sigaddset(&set, BreakSignalAt(i));
}

int BreakCount() { return g_breaks; }

bool BreakStopsFile() { return g_breaks >= 2 || g_endNow; }

int BreakSignal() { return g_signal; }

void SetBreaksDeferred(bool deferred) { g_deferred = deferred; }

bool BreaksDeferred() { return g_deferred; }

bool BreakPending() { return g_breaks > 0 && !g_deferred; }

bool WaitForInputOrBreak(int fd) {
    sigset_t breaks, before;
    sigemptyset(&breaks);
    AddBreakSignals(breaks);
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

void HoldBreakSignals() {
    sigset_t breaks;
    sigemptyset(&breaks);
    AddBreakSignals(breaks);
    pthread_sigmask(SIG_BLOCK, &breaks, nullptr);
}

void EndProcessBySignal(int sig) {
    // Its default ends the process before the call returns.
    TakeDefaultAction(sig);
    std::_Exit(128 + sig);
}
