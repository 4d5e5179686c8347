// Key material is wiped on every way the run ends: each is taken in a child process whose
// registered secret lives in memory shared with the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/place_codes.h"
#include "platform/run_end.h"
#include "platform/secrets.h"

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
    struct Case {
        Way way;
        int status;
    };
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

// One buffer more than the registry holds ends the run with the report, after wiping that
// buffer and every one registered before it: none is left unwiped.
TEST(Secrets, RegisteringPastTheCapacityEndsTheRunWithEverythingWiped) {
    const std::size_t count = kSecretCapacity + 1;
    auto* secrets = static_cast<unsigned char*>(
        mmap(nullptr, count * 8, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(secrets, MAP_FAILED);
    std::memset(secrets, 0xA5, count * 8);
    const pid_t pid = fork();
    if (pid == 0) {
        const int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        dup2(nul, 2);
        for (std::size_t i = 0; i < count; ++i) RegisterSecret(secrets + i * 8, 8);
        _exit(0);  // not reached: the last registration ends the run
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 162);
    for (std::size_t i = 0; i < count * 8; ++i) EXPECT_EQ(secrets[i], 0) << i;
    munmap(secrets, count * 8);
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

// A released buffer reads as zeros, its bytes outside the range as they were; the whole
// pages inside it are no longer in memory until touched, and it can be written again.
TEST(Secrets, ReleasedPagesAreWipedAndGivenBack) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = 64 * page;
    auto* region = static_cast<unsigned char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    std::memset(region, 0xA5, size);
    const std::size_t edge = 100;
    ReleasePages(region + edge, size - 2 * edge);
    unsigned char resident[64];
    ASSERT_EQ(mincore(region, size, resident), 0);
    EXPECT_TRUE(resident[0] & 1);   // holds bytes kept
    EXPECT_TRUE(resident[63] & 1);  // likewise
    for (int p = 1; p < 63; ++p) EXPECT_FALSE(resident[p] & 1) << "page " << p;
    for (std::size_t i = 0; i < size; ++i) {
        const bool kept = i < edge || i >= size - edge;
        ASSERT_EQ(region[i], kept ? 0xA5 : 0) << i;
    }
    std::memset(region + edge, 0x5A, size - 2 * edge);
    EXPECT_EQ(region[size / 2], 0x5A);
    munmap(region, size);
}
