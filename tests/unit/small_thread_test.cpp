#include <gtest/gtest.h>

#include <csignal>

#include "platform/threads.h"

namespace {

struct MaskSeen {
    sigset_t mask;
    bool ran = false;
};

void* RecordMask(void* arg) {
    auto* seen = static_cast<MaskSeen*>(arg);
    pthread_sigmask(SIG_SETMASK, nullptr, &seen->mask);
    seen->ran = true;
    return nullptr;
}

// Breaks must reach the thread that runs the program, so the workers block them; a fault
// in a worker must still be reported, so its signals stay open. The caller's mask is left
// as it was.
TEST(SmallThread, BlocksSignalsFromOutsideButNotFaults) {
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    MaskSeen seen;
    SmallThread thread;
    ASSERT_TRUE(StartSmallThread(thread, RecordMask, &seen));
    JoinSmallThread(thread);
    EXPECT_FALSE(thread.running);
    ASSERT_TRUE(seen.ran);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_TRUE(sigismember(&seen.mask, sig)) << sig;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        EXPECT_FALSE(sigismember(&seen.mask, sig)) << sig;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig = 1; sig < 32; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

}  // namespace
