// Key material is wiped on every way the run ends: each is taken in a child process whose
// registered secret lives in memory shared with the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "console/run_end.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"

namespace {

enum class Way { Stop, Report, Break };

int EndChildAfterRegistering(unsigned char* secret, Way way) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        dup2(nul, 2);
        RegisterSecretOrFail(secret, 32);
        if (way == Way::Stop) StopRun(0);
        if (way == Way::Report) ReportRunError(5, place::kDataOpen, "f", EACCES);
        EndRunByBreak();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

TEST(Secrets, AreWipedOnEveryWayOut) {
    struct Case {
        Way way;
        int status;
    };
    for (const Case& c : {Case{Way::Stop, 0}, Case{Way::Report, 5}, Case{Way::Break, 128 + SIGINT}}) {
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
        for (std::size_t i = 0; i < count; ++i) RegisterSecretOrFail(secrets + i * 8, 8);
        _exit(0);  // not reached: the last registration ends the run
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 162);
    for (std::size_t i = 0; i < count * 8; ++i) EXPECT_EQ(secrets[i], 0) << i;
    munmap(secrets, count * 8);
}

// Past the capacity, the registry itself ends nothing: the buffer is wiped and refused, and
// an allocation says that it could not be registered.
TEST(Secrets, AFullRegistryRefusesTheBufferAfterWipingIt) {
    const pid_t pid = fork();
    if (pid == 0) {
        static unsigned char buffers[kSecretCapacity + 1][8];
        std::memset(buffers, 0xA5, sizeof buffers);
        for (std::size_t i = 0; i < kSecretCapacity; ++i)
            if (!RegisterSecret(buffers[i], 8)) _exit(10);
        if (RegisterSecret(buffers[kSecretCapacity], 8)) _exit(11);
        for (unsigned char b : buffers[kSecretCapacity])
            if (b != 0) _exit(12);
        bool full = false;
        if (AllocateSecret(64, full) != nullptr || !full) _exit(13);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 10 to 13: the check that failed
}

TEST(Secrets, WipeMemoryZeroesEveryByte) {
    unsigned char buffer[100];
    std::memset(buffer, 0xFF, sizeof buffer);
    WipeMemory(buffer + 1, 98);
    EXPECT_EQ(buffer[0], 0xFF);
    for (int i = 1; i < 99; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[99], 0xFF);
}

// A released buffer reads as zeros; the whole pages inside it are no longer in memory, and
// wiping the secrets at the end leaves them so (it would only bring them back); taken back,
// it is wiped again with the rest.
TEST(Secrets, ReleasedBuffersAreWipedAndGivenBack) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = 64 * page;
    auto* region = static_cast<unsigned char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    std::memset(region, 0xA5, size);
    // A buffer that starts and ends inside a page: those pages stay, wiped.
    const std::size_t edge = 100;
    unsigned char* buffer = region + edge;
    const std::size_t length = size - 2 * edge;
    const pid_t pid = fork();
    if (pid == 0) {
        RegisterSecretOrFail(buffer, length);
        ReleaseSecret(buffer);
        WipeSecrets();
        unsigned char resident[64];
        if (mincore(region, size, resident) != 0) _exit(10);
        if (!(resident[0] & 1) || !(resident[63] & 1)) _exit(11);
        for (int p = 1; p < 63; ++p)
            if (resident[p] & 1) _exit(12);
        for (std::size_t i = 0; i < size; ++i)
            if (region[i] != (i < edge || i >= size - edge ? 0xA5 : 0)) _exit(13);
        TakeSecretBack(buffer);
        std::memset(buffer, 0x5A, length);
        WipeSecrets();
        for (std::size_t i = 0; i < length; ++i)
            if (buffer[i] != 0) _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 10 to 14: the check that failed
    munmap(region, size);
}

// A buffer from AllocateSecret starts on a page, is wiped with the other secrets, and gives
// back every one of its pages when released.
TEST(Secrets, AllocatedBuffersArePageAlignedRegisteredAndReleasedWhole) {
    const pid_t pid = fork();
    if (pid == 0) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t size = 16 * page;
        auto* buffer = static_cast<unsigned char*>(AllocateSecretOrFail(size));
        if (buffer == nullptr) _exit(10);
        if (reinterpret_cast<std::uintptr_t>(buffer) % page != 0) _exit(11);
        std::memset(buffer, 0xA5, size);
        WipeSecrets();
        for (std::size_t i = 0; i < size; ++i)
            if (buffer[i] != 0) _exit(12);
        std::memset(buffer, 0xA5, size);
        ReleaseSecret(buffer);
        unsigned char resident[16];
        if (mincore(buffer, size, resident) != 0) _exit(13);
        for (int p = 0; p < 16; ++p)
            if (resident[p] & 1) _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 10 to 14: the check that failed
}

}  // namespace
