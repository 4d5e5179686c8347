// Other programs' locks of every kind: a file locked by flock, by a classic POSIX record lock
// (fcntl, lockf: what databases and office programs take) or by an open-file-description
// lock is skipped, alone or in a batch; and a file being rewritten is locked both ways, so
// that such programs keep off it. The locks are held and asked about by another process
// (tests/support/file_lock_main.cpp); every file's bytes are checked afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "fault_run.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

class RecordLocks : public KeyedDirTest {};

// Starts the helper holding a lock of `kind` on `path`; the lock is held once this returns.
RunningProcess HoldLock(const std::string& kind, const std::string& path, const std::string& cwd) {
    RunningProcess holder = StartProcess(FILE_LOCK_BINARY, {"hold", kind, path}, cwd, true);
    EXPECT_TRUE(WaitForOutput(holder, "held\n", 20)) << holder.err;
    return holder;
}

// Ends the helper's lock: its standard input ends, and it goes.
void ReleaseLock(RunningProcess& holder) {
    close(holder.inFd);
    holder.inFd = -1;
    EXPECT_EQ(FinishProcessWithin(holder, 20), 0) << holder.err;
}

// What another process learns about the locks on `path` (the helper's probe line).
std::string ProbeLocks(const std::string& path, const std::string& cwd) {
    const ProcessResult r = RunProcess(FILE_LOCK_BINARY, {"probe", path}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

const char* const kLockKinds[] = {"flock", "write", "read", "ofd", "lockf-part"};

// A file locked in any of the ways another program locks files is skipped with its line,
// named alone and among the matches of a wildcard (a batch of small files); it is left byte
// for byte as it was, the other files are encrypted once, and the run ends with status 1.
TEST_F(RecordLocks, AFileLockedAnyWayIsSkippedAloneAndInABatch) {
    const std::string skipped = "Skipping c.dat: another program holds a lock on it.\r\n";
    const std::string said = "tolvanex: skipped c.dat: another program holds a lock on it\n";
    unsigned seed = 40;
    for (const char* kind : kLockKinds) {
        SCOPED_TRACE(kind);
        std::map<std::string, std::string> files;
        for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) {
            files[name] = RandomBytes(3000 + 37 * (seed % 5), seed);
            ++seed;
            WriteFileBytes(Path(name), files[name]);
        }
        RunningProcess holder = HoldLock(kind, "c.dat", dir);

        const ProcessResult alone = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "c.dat"}, dir);
        EXPECT_EQ(alone.status, 1);
        EXPECT_EQ(alone.out, Loaded() + skipped + "Done.\r\n");
        EXPECT_EQ(alone.err, said);
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path("c.dat")), files["c.dat"]), -1);

        const ProcessResult batch = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir);
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.out, Loaded() + "Encrypting a.dat\r\n" + Rows(files["a.dat"].size()) +
                                 "Encrypting b.dat\r\n" + Rows(files["b.dat"].size()) + skipped +
                                 "Encrypting d.dat\r\n" + Rows(files["d.dat"].size()) + "Done.\r\n");
        EXPECT_EQ(batch.err, said);
        ReleaseLock(holder);
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(FirstDifference(ReadFileBytes(Path(name)), name == "c.dat" ? bytes : Encrypted(bytes)),
                      -1)
                << name;
    }
}

// While a file is rewritten, alone or in a batch, another program that asks finds it locked
// both ways: a flock, and a record write lock that F_GETLK and F_OFD_GETLK report and that
// refuses even a read lock. Once the run has ended, nothing is held. The run stops itself at
// a write of the file, so that the question is asked at a known point.
TEST_F(RecordLocks, AFileBeingRewrittenIsLockedBothWays) {
    const std::string held = "flock:held getlk:write ofdgetlk:write setlk:EAGAIN\n";
    const std::string none = "flock:free getlk:none ofdgetlk:none setlk:taken\n";
    struct Case {
        std::vector<std::string> args;
        const char* watched;  // the file whose write stops the run
        std::size_t size;
        const char* fault;  // which write: the big file's second, half way through
    };
    const Case cases[] = {
        {{kKeyFileNotRead, "keys.bin", "E", "big.dat"},
         "big.dat",
         (std::size_t{1} << 22) + 5,
         "pwrite:2:stop"},
        {{kKeyFileNotRead, "keys.bin", "E", "s*.dat"}, "s2.dat", 5000, "pwrite:1:stop"},
    };
    unsigned seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watched);
        std::map<std::string, std::string> files;
        files[c.watched] = RandomBytes(c.size, seed++);
        if (c.args.back() == "s*.dat")
            for (const char* name : {"s1.dat", "s3.dat"}) files[name] = RandomBytes(700, seed++);
        for (const auto& [name, bytes] : files) WriteFileBytes(Path(name), bytes);

        RunningProcess p = StartTolvanexWithFault(c.args, dir, c.fault, std::string("*") + c.watched);
        ASSERT_TRUE(WaitUntilStopped(p));
        EXPECT_EQ(ProbeLocks(c.watched, dir), held);
        kill(p.pid, SIGCONT);
        EXPECT_EQ(FinishProcessWithin(p, 60), 0) << p.err;
        EXPECT_EQ(ProbeLocks(c.watched, dir), none);
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(FirstDifference(ReadFileBytes(Path(name)), Encrypted(bytes)), -1) << name;
    }
}

}  // namespace
