// Files of a batch that another program changes while the run holds them: each is written
// as it is at its turn, never as it was read, and shown as a run that takes the files one
// by one shows it. Also a file that grows during its own pass, the files rewritten after a
// failing one, and memory that runs out on a worker thread. The program stops itself at a
// known write (the fault shim's "stop") and the change is made then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

constexpr std::size_t kStreamed = 300 << 10;  // rewritten side by side, through buffers of 256 KiB

class BatchSafety : public KeyedDirTest {
  protected:
    std::string Encrypting(const std::string& name, std::size_t size) const {
        return "Encrypting " + name + "\r\n" + Rows(size);
    }
};

enum class Change { InPlace, Longer, LineAppended, Emptied, Renamed };

struct ChangeCase {
    const char* what;
    const char* stopAt;  // the file at whose first write the change is made
    const char* changed;
    Change change;
};

// The change time of `path`, to see that an edit of the same length moved it.
timespec ChangeTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ctim;
}

// Makes the change; returns what the file holds then.
std::string MakeChange(const std::string& path, const std::string& old, Change change) {
    std::string now = old;
    switch (change) {
        case Change::InPlace: {
            // An editor that writes in place, leaving the length: written again until the
            // change time has moved past the one the run saw (the clock has a coarse tick).
            for (char& c : now) c = static_cast<char>(c ^ 0x5A);
            const timespec before = ChangeTime(path);
            for (timespec after = before; after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec;
                 after = ChangeTime(path)) {
                const int fd = open(path.c_str(), O_WRONLY);
                EXPECT_EQ(pwrite(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
                close(fd);
            }
            return now;
        }
        case Change::Longer: now = RandomBytes(old.size() + 3000, 91); break;
        case Change::LineAppended: now += "one more line\n"; break;
        case Change::Emptied: now.clear(); break;
        case Change::Renamed:
            now = RandomBytes(old.size() - 100, 92);
            WriteFileBytes(path + ".new", now);
            EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
            return now;
    }
    WriteFileBytes(path, now);  // truncates and writes the same file
    return now;
}

TEST_F(BatchSafety, AFileChangedWhileItWaitsIsWrittenAsItIsAtItsTurn) {
    const ChangeCase cases[] = {
        {"edited in place", "a", "b", Change::InPlace},
        {"saved longer", "a", "b", Change::Longer},
        {"a line appended", "a", "b", Change::LineAppended},
        {"emptied", "a", "b", Change::Emptied},
        {"saved by rename", "a", "b", Change::Renamed},
        // Changed after its group's records were made: checked again right before its write.
        {"edited in place after its group's records", "b", "c", Change::InPlace},
        {"saved by rename after its group's records", "b", "c", Change::Renamed},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Path(std::string("d-") + c.changed + "-" + std::to_string(int(c.change)));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::vector<std::pair<std::string, std::string>> files = {
            {"a", RandomBytes(kStreamed, 1)}, {"b", RandomBytes(5000, 2)}, {"c", RandomBytes(3000, 3)}};
        for (const auto& [name, bytes] : files) WriteFileBytes(folder + "/" + name, bytes);
        RunningProcess p = StartTolvanexWithFault({kKeyFileNotRead, "../keys.bin", "E", "*"}, folder,
                                                  "pwrite:1:stop", c.stopAt);
        ASSERT_TRUE(WaitUntilStopped(p));
        for (auto& [name, bytes] : files)
            if (name == c.changed) bytes = MakeChange(folder + "/" + name, bytes, c.change);
        kill(p.pid, SIGCONT);
        ASSERT_EQ(FinishProcessWithin(p, 60), 0) << p.err;
        std::string out = Loaded("../keys.bin");
        for (const auto& [name, bytes] : files) out += Encrypting(name, bytes.size());
        EXPECT_EQ(FirstDifference(p.out, out + "Done.\r\n"), -1) << p.out;
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/" + name), Encrypted(bytes)), -1) << name;
        EXPECT_EQ(DirectoryNames(folder), (std::vector<std::string>{"a", "b", "c"}));
    }
}

// 25 bytes appended at the first write of a file rewritten side by side: the pass reads on
// to its new end, as a file alone does.
TEST_F(BatchSafety, AFileThatGrowsDuringItsPassIsReadToItsEnd) {
    ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
    const std::string a = RandomBytes(1000000, 4), b = RandomBytes(kStreamed, 5);
    WriteFileBytes(Path("d/a"), a);
    WriteFileBytes(Path("d/b"), b);
    const ProcessResult r =
        RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "d/*"}, dir, "pwrite:1:append=25", "a");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string grown = a + std::string(25, '\xA5');
    EXPECT_EQ(r.out, Loaded() + Encrypting("d/a", 1000025) + Encrypting("d/b", b.size()) + "Done.\r\n");
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("d/a")), Encrypted(grown)), -1);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("d/b")), Encrypted(b)), -1);
}

// The first file of a group rewritten side by side fails its first write: the files after
// it, rewritten meanwhile, are shown before the report, and it is left as it was.
TEST_F(BatchSafety, TheFilesRewrittenAfterAFailingOneAreShownBeforeTheReport) {
    ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
    const std::string a = RandomBytes(kStreamed, 6), b = RandomBytes(kStreamed + 7, 7),
                      c = RandomBytes(kStreamed + 9, 8);
    WriteFileBytes(Path("d/a"), a);
    WriteFileBytes(Path("d/b"), b);
    WriteFileBytes(Path("d/c"), c);
    const ProcessResult r =
        RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "d/*"}, dir, "pwrite:1:EIO", "a");
    EXPECT_EQ(r.status, 160) << r.err;
    EXPECT_EQ(r.out, Loaded() + Encrypting("d/b", b.size()) + Encrypting("d/c", c.size()) +
                         "Encrypting d/a\r\nRuntime error 160 at 0002:0005.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("d/a")), a);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("d/b")), Encrypted(b)), -1);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("d/c")), Encrypted(c)), -1);
}

// The first allocation made on a worker thread fails: the run ends with report 203, as for
// the main thread, and no file is touched.
TEST_F(BatchSafety, MemoryThatRunsOutOnAWorkerIsReport203) {
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "a batch has no worker thread on one core";
    ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back(RandomBytes(4096, 100 + i));
        WriteFileBytes(Path("d/f" + std::to_string(1000 + i)), files.back());
    }
    const ProcessResult r =
        RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "d/*"}, dir, "new:1:ENOMEM", "");
    EXPECT_EQ(r.status, 203) << r.err;
    EXPECT_EQ(r.out, Loaded() + "Runtime error 203 at 0006:0001.\r\n");
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ReadFileBytes(Path("d/f" + std::to_string(1000 + i))), files[static_cast<std::size_t>(i)])
            << i;
}

}  // namespace
