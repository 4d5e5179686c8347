/*
 * Checks how a processor quota, given as numbers or as text, becomes a core count, and that the
 * usable count follows the affinity mask.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/cores.h"

namespace {

TEST(CoresTest, QuotaRoundsUpAndNoLimitIsZero) {
    EXPECT_EQ(CoresFromQuota(100000, 100000), 1u);
    // 1.5 periods of quota round up to 2 cores.
    EXPECT_EQ(CoresFromQuota(150000, 100000), 2u);
    EXPECT_EQ(CoresFromQuota(20000, 100000), 1u);
    EXPECT_EQ(CoresFromQuota(-1, 100000), 0u);
    EXPECT_EQ(CoresFromQuota(50000, 0), 0u);
}

TEST(CoresTest, CpuMaxText) {
    EXPECT_EQ(CoresFromCpuMax("max 100000\n"), 0u);
    EXPECT_EQ(CoresFromCpuMax("250000 100000\n"), 3u);
    EXPECT_EQ(CoresFromCpuMax("100000 100000"), 1u);
    EXPECT_EQ(CoresFromCpuMax(""), 0u);
    EXPECT_EQ(CoresFromCpuMax("x 100000"), 0u);
}

// A process pinned to one processor counts one core, whatever the machine has.
TEST(CoresTest, AffinityMaskIsCounted) {
    // The mask is narrowed in a child, so the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(2);
        // Processor 0 may be outside the allowed set, so the first one inside it is pinned.
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
        // Status 1 means a wrong count, 2 a failed mask call; _exit skips the exit handlers
        // inherited from the parent.
        _exit(UsableCores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(UsableCores(), 1u);
}

}  // namespace
