#include "platform/breaks.h"

#include <csignal>

#include "platform/errors.h"

namespace {

volatile std::sig_atomic_t g_breaks = 0;
bool g_deferred = false;

extern "C" void OnBreakSignal(int) {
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
