// The key tables in the memory of a run: held locked while it runs, and found nowhere, in
// their own order or in the fast path's layout, once the run has wiped them at its exit. The
// program runs under ptrace and is held at its exit (PTRACE_O_TRACEEXIT), where its threads'
// stacks, its heap and its buffers are still there to be read through /proc/PID/mem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/engine.h"
#include "cipher/prepared.h"
#include "expected_cipher.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

// A run of this many bytes of a table image anywhere in memory counts as a copy.
constexpr std::size_t kRunBytes = 4096;
// Every run of kRunBytes contains a whole piece of this size starting at a multiple of it.
constexpr std::size_t kStep = kRunBytes / 2;

// The longest runs of `image` that memory holds, found from the first 8 bytes of each
// piece of the image that starts at a multiple of kStep.
struct ImageSearch {
    const std::uint8_t* image;
    std::vector<std::uint64_t> heads;  // head of the piece at kStep * i
    std::vector<bool> seen;            // a filter on a hash of the 8 bytes at a position
};

std::uint64_t Load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::size_t Hash(std::uint64_t v) { return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15u) >> 44); }

ImageSearch SearchFor(const std::uint8_t* image) {
    ImageSearch s{image, {}, std::vector<bool>(std::size_t{1} << 20)};
    for (std::size_t at = 0; at + 8 <= kTableBytes; at += kStep) {
        s.heads.push_back(Load8(image + at));
        s.seen[Hash(s.heads.back())] = true;
    }
    return s;
}

// The length of the longest run of the image in `bytes`, 0 when none reaches 8 bytes at a
// piece's start. `where` receives its offset in `bytes`.
std::size_t LongestRun(const ImageSearch& s, const std::string& bytes, std::size_t& where) {
    const auto* h = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t best = 0;
    for (std::size_t p = 0; p + 8 <= bytes.size(); ++p) {
        const std::uint64_t v = Load8(h + p);
        if (!s.seen[Hash(v)]) continue;
        for (std::size_t i = 0; i < s.heads.size(); ++i) {
            if (s.heads[i] != v) continue;
            const std::size_t at = i * kStep;
            std::size_t back = 0, forth = 0;
            while (back < at && back < p && h[p - back - 1] == s.image[at - back - 1]) ++back;
            while (at + forth < kTableBytes && p + forth < bytes.size() &&
                   h[p + forth] == s.image[at + forth])
                ++forth;
            if (back + forth > best) {
                best = back + forth;
                where = p - back;
            }
        }
    }
    return best;
}

// A writable mapping of the process, from /proc/PID/maps.
struct Mapping {
    std::uint64_t start, end;
    std::string name;
};

std::vector<Mapping> WritableMappings(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<Mapping> found;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (perms.size() < 2 || perms[1] != 'w') continue;
        const std::size_t dash = range.find('-');
        found.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                         std::stoull(range.substr(dash + 1), nullptr, 16), name});
    }
    return found;
}

// What of the mapping /proc/PID/mem gives (pages it cannot read are left out).
std::string ReadMapping(int mem, const Mapping& m) {
    std::string bytes(m.end - m.start, '\0');
    std::size_t got = 0;
    for (std::uint64_t at = m.start; at < m.end;) {
        const ssize_t n = pread(mem, bytes.data() + got, m.end - at, static_cast<off_t>(at));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
        } else {
            at += 4096;  // a page that cannot be read: skipped
        }
    }
    bytes.resize(got);
    return bytes;
}

// The kB of "VmLck" in /proc/PID/status, -1 when absent.
long LockedKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The kB of the writable mappings the process keeps out of core dumps ("dd" among the
// VmFlags of /proc/PID/smaps).
long DontDumpKilobytes(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    long size = 0, total = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Size:", 0) == 0) size = std::stol(line.substr(5));
        if (line.rfind("VmFlags:", 0) == 0 && line.find(" wr") != std::string::npos &&
            line.find(" dd") != std::string::npos)
            total += size;
    }
    return total;
}

// Waits for the traced child for at most `seconds`; false (the group killed) after that.
bool WaitTraced(pid_t pid, int& status, double seconds) {
    const timespec pause{0, 5'000'000};
    for (double waited = 0; waited < seconds; waited += 0.005) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0) return false;
        nanosleep(&pause, nullptr);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

struct HeldExit {
    bool stopped = false;  // held at its exit stop (else it ended or ptrace was refused)
    int exitStatus = -1;   // once let go
    long lockedKb = -1;    // VmLck at the exit stop
    long dontDumpKb = -1;  // DontDumpKilobytes at the exit stop
    std::string found;     // the copies of the tables found at the exit stop
};

// Runs the program with `args` in `cwd` (its own session and process group, output to files
// there), holds it at its exit, looks for each image in its writable memory and lets it go.
HeldExit RunHeldAtExit(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::pair<std::string, const ImageSearch*>>& images) {
    HeldExit held;
    std::vector<std::string> env = ChildEnvironment("C.UTF-8");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = TOLVANEX_BINARY;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // First stop: the exec.
    if (!WaitTraced(pid, status, 60) || !WIFSTOPPED(status)) return held;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (!WaitTraced(pid, status, 120)) return held;
        if (!WIFSTOPPED(status)) break;  // ended without an exit stop
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            held.stopped = true;
            held.lockedKb = LockedKilobytes(pid);
            held.dontDumpKb = DontDumpKilobytes(pid);
            const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
            for (const Mapping& m : WritableMappings(pid)) {
                const std::string bytes = mem >= 0 ? ReadMapping(mem, m) : std::string();
                for (const auto& [order, search] : images) {
                    std::size_t where = 0;
                    const std::size_t run = LongestRun(*search, bytes, where);
                    if (run >= kRunBytes)
                        held.found += order + ": " + std::to_string(run) + " bytes in " +
                                      (m.name.empty() ? "anonymous memory" : m.name) + " at +" +
                                      std::to_string(where) + "\n";
                }
            }
            if (mem < 0)
                held.found += "/proc/PID/mem: " + std::string(std::strerror(errno)) + "\n";
            else
                close(mem);
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            continue;
        }
        // A signal on its way to the program: delivered as it would be untraced.
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    held.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return held;
}

class KeyMemory : public KeyedDirTest {};

// The search finds a run of exactly 4 KiB of an image and passes over one a byte shorter,
// wherever it lies.
TEST_F(KeyMemory, TheSearchFindsAPageOfTheTablesAndNoLess) {
    const ImageSearch search = SearchFor(reinterpret_cast<const std::uint8_t*>(tables.data()));
    for (std::size_t length : {kRunBytes, kRunBytes - 1})
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{2047}, kTableBytes - length}) {
            const std::string memory =
                RandomBytes(10000, 5) + tables.substr(from, length) + RandomBytes(777, 6);
            std::size_t where = 0;
            const std::size_t run = LongestRun(search, memory, where);
            EXPECT_EQ(run >= kRunBytes, length == kRunBytes) << length << " from " << from;
            if (length == kRunBytes) {
                EXPECT_EQ(where, 10000u) << from;
            }
        }
}

// A wildcard over a large file (streamed in chunks, the crew's threads reading and, for a
// decryption, deciphering) and small ones (in batches), each way: the tables are locked in
// memory during the run and no copy of them in either order is left after its wipe.
TEST_F(KeyMemory, NoCopyOfTheTablesOutlivesTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "reading another process's memory at its exit needs root";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's terabytes of shadow and its quarantine of freed blocks are its own
    // memory, not the program's: the other builds look.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    const InternalKeys keys = TablesFromBytes(tables);
    auto prepared = std::make_unique<PreparedTables>();
    PrepareTables(keys, *prepared);
    const ImageSearch plain = SearchFor(keys.entries.data()), laidOut = SearchFor(prepared->entries);
    const bool fast = CipherPathAvailable(CipherPath::Fast);
    struct Case {
        const char* direction;
        bool decrypting;
    };
    for (const Case c : {Case{"E", false}, Case{"D", true}}) {
        SCOPED_TRACE(c.direction);
        RemoveTree(Path("d"));
        ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
        std::vector<std::pair<std::string, std::string>> files = {{"big", RandomBytes((6u << 20) + 5, 41)}};
        for (unsigned i = 0; i < 6; ++i)
            files.push_back({"small" + std::to_string(i), RandomBytes(3000 + i, 50 + i)});
        for (const auto& [name, bytes] : files) WriteFileBytes(Path("d/" + name), bytes);

        const HeldExit held = RunHeldAtExit({kKeyFileNotRead, "keys.bin", c.direction, "d/*"}, dir,
                                            {{"table order", &plain}, {"fast-path layout", &laidOut}});
        if (!held.stopped && held.exitStatus == 125) GTEST_SKIP() << "ptrace is not allowed here";
        ASSERT_TRUE(held.stopped) << "exit status " << held.exitStatus << "\n"
                                  << ReadFileBytes(Path("err.txt"));
        EXPECT_EQ(held.found, "");
        // The tables, and on the fast path their layout, 40 KiB each, locked; they and the
        // chunk buffers (4 MiB each) are left out of core dumps.
        EXPECT_GE(held.lockedKb, fast ? 80 : 40);
        EXPECT_GE(held.dontDumpKb, (fast ? 80 : 40) + 4096);
        EXPECT_EQ(held.exitStatus, 0) << ReadFileBytes(Path("err.txt"));
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(FirstDifference(ReadFileBytes(Path("d/" + name)),
                                      CryptWhole(tables, DefaultVector(), bytes, c.decrypting)),
                      -1)
                << name;
    }
}

}  // namespace
