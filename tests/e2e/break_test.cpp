// Breaks while a file is rewritten, by each of the signals that end a process, once and
// twice, with the console on a pipe: no torn block, no further file, "^C", and the process
// ends by the signal, as a shell expects of a program that was broken. The program stops
// itself at known writes of the file (the fault shim's "stop"), so that each signal lands
// mid-file and is taken before the next one is sent. The same command afterwards finishes
// what the break left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "pipeline/progress.h"
#include "process_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

// Decryption reads larger chunks, so it gets a larger file: the stops at the second and
// third write must both come before the last.
struct Direction {
    const char* argument;
    bool decrypting;
    std::size_t size;
};

class Breaks : public ::testing::TestWithParam<Direction> {};

TEST_P(Breaks, EverySignalOnceAndTwiceNeverTearsAFile) {
    const Direction& direction = GetParam();
    const bool decrypting = direction.decrypting;
    const std::string dir = MakeTempDir();
    SetTestStateHome(dir + "/state");  // the journal that the run again finishes from
    const std::string tables = RandomBytes(40960, 17);
    WriteFileBytes(dir + "/keys.bin", tables);
    const std::string plain = RandomBytes(direction.size, 9);
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    // What the file holds before the run and what it should hold after it.
    const std::string& before = decrypting ? cipher : plain;
    const std::string& after = decrypting ? plain : cipher;
    const std::string head = TitleBoxBytes() + "Internal keys read in from keys.bin\r\n" +
                             (decrypting ? "Decrypting big\r\n" : "Encrypting big\r\n");
    const std::vector<std::string> args = {kKeyFileNotRead, "keys.bin", direction.argument, "big", "next"};
    const std::string next = CryptWhole(tables, DefaultVector(), "second file", decrypting);
    // Ctrl-C and Ctrl-\ let the file in hand finish, a second stops it; every other signal
    // that ends a process asks the run to end now and stops it at the next block boundary.
    struct Case {
        int sig;
        int breaks;
        bool finishes;
    };
    std::vector<Case> cases;
    for (int sig : {SIGINT, SIGQUIT}) {
        cases.push_back({sig, 1, true});
        cases.push_back({sig, 2, false});
    }
    for (int sig : {SIGTERM, SIGHUP, SIGXCPU, SIGPWR, SIGUSR1, SIGUSR2, SIGALRM})
        cases.push_back({sig, 1, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " x" + std::to_string(c.breaks));
        WriteFileBytes(dir + "/big", before);
        WriteFileBytes(dir + "/next", "second file");
        // The signal sent while the program is stopped is taken as soon as it goes on,
        // before the write it stopped in and so well before the next stop.
        RunningProcess p = StartTolvanexWithFault(
            args, dir, c.breaks == 1 ? "pwrite:2:stop" : "pwrite:2:stop,pwrite:3:stop", "*big");
        for (int i = 0; i < c.breaks; ++i) {
            ASSERT_TRUE(WaitUntilStopped(p));
            kill(p.pid, c.sig);
            kill(p.pid, SIGCONT);
        }
        FinishProcess(p);
        EXPECT_TRUE(EndedBySignal(p, c.sig)) << p.waitStatus;
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(ReadFileBytes(dir + "/next"), "second file");
        const std::string now = ReadFileBytes(dir + "/big");
        ASSERT_EQ(now.size(), plain.size());
        std::string rows;
        if (c.finishes) {
            // The file in hand is finished, with its final row; nothing else starts.
            EXPECT_EQ(FirstDifference(now, after), -1);
            FormatProgressRow(rows, static_cast<long long>(plain.size()), decrypting, true);
            EXPECT_EQ(FirstDifference(p.out, head + rows + "\r\n^C\r\n"), -1);
        } else {
            // The row before "^C" gives the count; exactly that many bytes are rewritten.
            ASSERT_GE(p.out.size(), 5u);
            const std::size_t rowStart = p.out.rfind('\r', p.out.size() - 5);
            ASSERT_NE(rowStart, std::string::npos);
            const long long count = std::atoll(p.out.substr(rowStart + 1, 9).c_str());
            EXPECT_EQ(count % 16, 0);
            EXPECT_GT(count, 0);
            EXPECT_LT(count, static_cast<long long>(plain.size()));
            const auto split = static_cast<std::size_t>(count);
            FormatProgressRow(rows, count, decrypting, false);  // once, in a log
            EXPECT_EQ(FirstDifference(p.out, head + rows + "^C\r\n"), -1);
            EXPECT_EQ(FirstDifference(now.substr(0, split), after.substr(0, split)), -1);
            EXPECT_EQ(FirstDifference(now.substr(split), before.substr(split)), -1);
        }
        // The same command again finishes both files, byte for byte.
        const ProcessResult again = RunTolvanex(args, dir);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(FirstDifference(ReadFileBytes(dir + "/big"), after), -1);
        EXPECT_EQ(ReadFileBytes(dir + "/next"), next);
    }
    SetTestStateHome("");
    RemoveTree(dir);
}

// A folder with keys.bin and a journal of its own, for runs over several files.
class BatchBreaks : public KeyedDirTest {
  protected:
    void SetUp() override {
        KeyedDirTest::SetUp();
        SetTestStateHome(Path("state"));
    }
    void TearDown() override {
        SetTestStateHome("");
        KeyedDirTest::TearDown();
    }
    // Runs `args` until the fault shim stops it at `fault` on `watched`, sends `signals` and
    // lets it go on: the run then ends by the break's signal (the first that asks to end
    // now, else the first), with nothing on standard error.
    RunningProcess BreakAt(const std::vector<std::string>& args, const char* fault, const char* watched,
                           const std::vector<int>& signals, int endsBy) {
        RunningProcess p = StartTolvanexWithFault(args, dir, fault, watched);
        EXPECT_TRUE(WaitUntilStopped(p));
        for (int sig : signals) kill(p.pid, sig);
        kill(p.pid, SIGCONT);
        FinishProcess(p);
        EXPECT_TRUE(EndedBySignal(p, endsBy)) << p.waitStatus;
        EXPECT_EQ(p.err, "");
        return p;
    }
};

// Small files go in batches: a break (or two) while a batch is written lets every file of
// it finish, with its lines, and nothing after it start. The finished files are on record,
// so that the same command again skips each of them with a line and does the rest.
TEST_F(BatchBreaks, TheFilesInHandFinishAndTheSameCommandDoesTheRest) {
    std::vector<std::string> names, plain;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(10 + i));
        plain.push_back(RandomBytes(static_cast<std::size_t>(100 * i), static_cast<unsigned>(30 + i)));
    }
    // A file too large for a batch ends the first one.
    const std::string big = RandomBytes(std::size_t{1} << 20, 29);
    const std::vector<std::string> args = {kKeyFileNotRead, "keys.bin", "E", "f*"};
    const std::string head = TitleBoxBytes() + "Internal keys read in from keys.bin\r\n";
    for (const std::vector<int>& signals : std::vector<std::vector<int>>{{SIGINT}, {SIGINT, SIGTERM}}) {
        SCOPED_TRACE(std::to_string(signals.size()) + " breaks");
        for (std::size_t i = 0; i < names.size(); ++i) WriteFileBytes(dir + "/" + names[i], plain[i]);
        WriteFileBytes(dir + "/f90", big);
        RemoveTree(dir + "/state");
        const RunningProcess p = BreakAt(args, "pwrite:1:stop", "*f15", signals, signals.back());
        std::string out = head, again = head;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(ReadFileBytes(dir + "/" + names[i]), Encrypted(plain[i]));
            out += "Encrypting " + names[i] + "\r\n" + FinalRowLine(plain[i].size(), false);
            again += "Skipping " + names[i] + ": the interrupted run finished it.\r\n";
        }
        EXPECT_EQ(ReadFileBytes(dir + "/f90"), big);
        EXPECT_EQ(FirstDifference(p.out, out + "^C\r\n"), -1) << p.out;

        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        again += "Encrypting f90\r\n" + FinalRowLine(big.size(), false) + "Done.\r\n";
        EXPECT_EQ(FirstDifference(r.out, again), -1) << r.out;
        EXPECT_EQ(ReadFileBytes(dir + "/f90"), Encrypted(big));
    }
}

// Files rewritten side by side: a break lets those begun finish and begins no more; a
// second, or one signal that asks to end now, stops each at a buffer's boundary with its
// exact count. Whatever each holds then, its line says it, and the same command again
// finishes every one of them. The small files among them, written once the large ones
// are, are not begun after the break.
TEST_F(BatchBreaks, FilesSideBySideStopAtABoundaryAndAreFinishedLater) {
    constexpr std::size_t kBuffer = 256 << 10;
    std::vector<std::string> names, plain, cipher;
    // More files than most machines have cores, so that some are not begun.
    for (int i = 0; i < 20; ++i) {
        names.push_back("g" + std::to_string(10 + i));
        const std::size_t size = i % 3 == 2 ? 1000 + static_cast<std::size_t>(i) : 4 * kBuffer + 5;
        plain.push_back(RandomBytes(size, static_cast<unsigned>(60 + i)));
        cipher.push_back(Encrypted(plain.back()));
    }
    const std::vector<std::string> args = {kKeyFileNotRead, "keys.bin", "E", "g*"};
    for (const std::vector<int>& signals :
         std::vector<std::vector<int>>{{SIGINT}, {SIGINT, SIGTERM}, {SIGHUP}}) {
        SCOPED_TRACE(strsignal(signals.back()) + std::string(" of ") + std::to_string(signals.size()));
        const bool stops = signals.back() != SIGINT;
        for (std::size_t i = 0; i < names.size(); ++i) WriteFileBytes(dir + "/" + names[i], plain[i]);
        RemoveTree(dir + "/state");
        const RunningProcess p = BreakAt(args, "pwrite:2:stop", "*g11", signals, signals.back());
        // What each file holds gives its line: none when untouched, the final row when
        // whole, else the stopped row of the count at which ciphertext gives way to the old
        // bytes, a whole number of buffers.
        std::string out = TitleBoxBytes() + "Internal keys read in from keys.bin\r\n";
        bool rowOpen = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string now = ReadFileBytes(dir + "/" + names[i]);
            if (plain[i].size() < kBuffer) {
                EXPECT_EQ(now, plain[i]) << names[i];
            }
            if (now == plain[i]) continue;
            if (rowOpen) out += "\r\n";
            out += "Encrypting " + names[i] + "\r\n";
            rowOpen = false;
            if (now == cipher[i]) {
                out += FinalRowLine(now.size(), false);
                continue;
            }
            ASSERT_TRUE(stops) << names[i] << " is part rewritten after a break that lets it finish";
            std::size_t count = 0;
            while (count < now.size() && now.compare(0, count + kBuffer, cipher[i], 0, count + kBuffer) == 0)
                count += kBuffer;
            ASSERT_GT(count, 0u) << names[i];
            EXPECT_EQ(now.substr(count), plain[i].substr(count)) << names[i];
            FormatProgressRow(out, static_cast<long long>(count), false, false);
            rowOpen = true;
        }
        // No record names a file left untouched, so that a run with other keys takes it as
        // any other.
        std::string journal;
        for (const std::string& name : DirectoryNames(dir + "/state/tolvanex"))
            journal += ReadFileBytes(dir + "/state/tolvanex/" + name);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool untouched = ReadFileBytes(dir + "/" + names[i]) == plain[i];
            EXPECT_EQ(journal.find(dir + "/" + names[i]) == std::string::npos, untouched) << names[i];
        }
        // The file the breaks came in was begun.
        EXPECT_NE(FirstDifference(ReadFileBytes(dir + "/g11"), plain[1]), -1);
        EXPECT_EQ(FirstDifference(p.out, out + "^C\r\n"), -1) << p.out;

        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(FirstDifference(ReadFileBytes(dir + "/" + names[i]), cipher[i]), -1) << names[i];
    }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, Breaks,
                         ::testing::Values(Direction{"E", false, 8 << 20}, Direction{"D", true, 20 << 20}),
                         [](const ::testing::TestParamInfo<Direction>& param) {
                             return param.param.decrypting ? "Decrypting" : "Encrypting";
                         });

}  // namespace
