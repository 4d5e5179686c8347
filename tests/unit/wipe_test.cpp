// Key material is wiped on every way the run ends: each is taken in a child process whose
// registered secret lives in memory shared with the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/errors.h"

namespace {

enum class Way { Stop, Report, Break };

int EndChildAfterRegistering(unsigned char* secret, Way way) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        dup2(nul, 2);
        RegisterSecret(secret, 32);
        if (way == Way::Stop) StopRun(0);
        if (way == Way::Report) ReportRunError(5, place::kDataOpen, "f", EACCES);
        EndRunByBreak();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Secrets, AreWipedOnEveryWayOut) {
    struct Case { Way way; int status; };
    for (const Case& c : {Case{Way::Stop, 0}, Case{Way::Report, 5}, Case{Way::Break, 255}}) {
        auto* secret = static_cast<unsigned char*>(
            mmap(nullptr, 32, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(secret, MAP_FAILED);
        std::memset(secret, 0xA5, 32);
        EXPECT_EQ(EndChildAfterRegistering(secret, c.way), c.status);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(secret[i], 0) << i;
        munmap(secret, 32);
    }
}

TEST(Secrets, WipeMemoryZeroesEveryByte) {
    unsigned char buffer[100];
    std::memset(buffer, 0xFF, sizeof buffer);
    WipeMemory(buffer + 1, 98);
    EXPECT_EQ(buffer[0], 0xFF);
    for (int i = 1; i < 99; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[99], 0xFF);
}

}  // namespace
