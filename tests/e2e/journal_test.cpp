// The run journal: a run that stops at any instant (killed, failing, broken) is finished by
// the same command, byte for byte one whole pass; other keys, other directions, stale and
// replaced files; no journal after a normal run. Every run gets the test's own state folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>

#include "journal_fixture.h"

namespace {

// Reads the program's output (so that it never blocks on a full pipe) for `seconds`, or
// until it ends.
void ReadFor(RunningProcess& p, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{p.outFd, POLLIN, 0}, {p.errFd, POLLIN, 0}};
        if (poll(fds, 2, 1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                (i == 0 ? p.outFd : p.errFd) = -1;
            } else {
                (i == 0 ? p.out : p.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (p.outFd < 0 && p.errFd < 0) break;
    }
}

// Runs the command and kills its whole process group after `seconds`. True when the run
// had finished its work all the same (it had written "Done.").
bool RunAndKill(const std::vector<std::string>& args, const std::string& cwd, double seconds) {
    RunningProcess p = StartTolvanex(args, cwd);
    ReadFor(p, seconds);
    kill(-p.pid, SIGKILL);
    const int status = FinishProcess(p);
    return status == 0 || p.out.find("Done.\r\n") != std::string::npos;
}

double Seconds(const std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct KillCase {
    const char* name;
    bool decrypting;
    bool manyFiles;
};

class JournalKill : public Journal, public ::testing::WithParamInterface<KillCase> {};

// Killed at random instants, then killed again while it finishes now and then: the same
// command, given until it ends well, leaves every file exactly one whole pass.
TEST_P(JournalKill, TheSameCommandFinishesARunKilledAtAnyInstant) {
    const KillCase& c = GetParam();
    std::map<std::string, std::string> plain;
    if (c.manyFiles) {
        // Empty, around a block, around a sector, pages, and a few across chunks.
        const std::size_t sizes[] = {0, 1, 15, 16, 17, 511, 512, 513, 4096, 65536 + 3};
        for (unsigned i = 0; i < 200; ++i) {
            const std::size_t size = i == 50    ? kMiB + 17
                                     : i == 150 ? 4 * kMiB + 1
                                                : sizes[i % std::size(sizes)] + (i % 7 == 3 ? i : 0);
            plain["f" + std::to_string(1000 + i)] = RandomBytes(size, i);
        }
    } else {
        plain["big"] = RandomBytes(24 * kMiB + 5, 7);
    }
    std::map<std::string, std::string> before, after;
    for (const auto& [name, bytes] : plain) {
        const std::string cipher = Reference(bytes, false);
        before[name] = c.decrypting ? cipher : bytes;
        after[name] = c.decrypting ? bytes : cipher;
    }
    const std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", c.decrypting ? "D" : "E",
                                           c.manyFiles ? "f*" : "big"};
    auto Reset = [&] {
        for (const auto& [name, bytes] : before) WriteFileBytes(Data(name), bytes);
    };

    // One normal run sets the time scale, and leaves no journal.
    Reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTolvanex(args, Path("data")).status, 0);
    const double full = Seconds(start);
    EXPECT_TRUE(Journals().empty());
    for (const auto& [name, bytes] : after)
        ASSERT_EQ(FirstDifference(ReadFileBytes(Data(name)), bytes), -1) << name;

    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> instant(0.0, full * 1.1);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Reset();
        const double first = instant(random);
        SCOPED_TRACE("killed after " + std::to_string(first) + " s");
        // A run that ended before the kill finished the job: the command is not given again.
        bool done = RunAndKill(args, Path("data"), first);
        // Sometimes the run that finishes the job is killed too.
        if (!done && trial % 2 == 1) done = RunAndKill(args, Path("data"), instant(random) / 2);
        if (!done) {
            const ProcessResult r = RunTolvanex(args, Path("data"));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        // A run killed after "Done." may leave its journal: the next run would skip everything.
        if (!done) {
            EXPECT_TRUE(Journals().empty());
        }
        for (const auto& [name, bytes] : after) {
            const std::string now = ReadFileBytes(Data(name));
            ASSERT_EQ(now.size(), bytes.size()) << name;
            ASSERT_EQ(FirstDifference(now, bytes), -1) << name;
        }
    }
}

TEST_F(JournalAfterFailure, TheSameCommandFinishesAFailedRunInEitherDirection) {
    for (bool decrypting : {false, true}) {
        SCOPED_TRACE(decrypting ? "decrypting" : "encrypting");
        Interrupt(decrypting);
        const ProcessResult r = Run("../keys.bin", decrypting ? "D" : "E", "big");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Resuming the interrupted ") +
                             (decrypting ? "decryption" : "encryption") + " of big from byte "),
                  std::string::npos);
        EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), decrypting ? plain : cipher), -1);
        EXPECT_TRUE(Journals().empty());
    }
}

// The other direction first brings the file to one whole pass, then does what it asks.
TEST_F(JournalAfterFailure, TheOtherDirectionFirstFinishesTheInterruptedPass) {
    for (bool decrypting : {false, true}) {
        SCOPED_TRACE(decrypting ? "interrupted decrypting" : "interrupted encrypting");
        Interrupt(decrypting);
        const ProcessResult r = Run("../keys.bin", decrypting ? "E" : "D", "big");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string first = std::string("Finishing the interrupted ") +
                                  (decrypting ? "decryption" : "encryption") + " of big from byte ";
        const auto at = r.out.find(first);
        ASSERT_NE(at, std::string::npos);
        const auto pass1 = r.out.find(decrypting ? "Decrypting big\r\n" : "Encrypting big\r\n", at);
        EXPECT_NE(r.out.find(decrypting ? "Encrypting big\r\n" : "Decrypting big\r\n", pass1),
                  std::string::npos);
        // A pass back and forth: what the file held before the interrupted run.
        EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), decrypting ? cipher : plain), -1);
        EXPECT_TRUE(Journals().empty());
    }
}

// Other keys leave the file exactly as it is, say why and how to finish it, fall short and
// go on; the record stays for the run with the right keys.
TEST_F(JournalAfterFailure, OtherKeysLeaveTheFileAsItIs) {
    Interrupt(false);
    WriteFileBytes(Data("other"), "another file");
    const ProcessResult r = RunTolvanex({kKeyFileNotRead, "../other.bin", "E", "big", "other"}, Path("data"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Skipping big: an interrupted run with other keys left it part rewritten.\r\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Keeping the record of " + Data("big") +
                         ", which an interrupted run left part rewritten.\r\n"),
              std::string::npos);
    EXPECT_EQ(r.err,
              "tolvanex: big is left as it is: an interrupted encryption with other keys rewrote part of it; "
              "run that command again, with the keys it used, to finish it\n");
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), left), -1);
    EXPECT_EQ(ReadFileBytes(Data("other")), CryptWhole(otherTables, DefaultVector(), "another file", false));
    ASSERT_EQ(Journals().size(), 1u);

    const ProcessResult again = Run("../keys.bin", "E", "big");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), cipher), -1);
    // The record of `other`, which the run with other keys finished beside the file it left
    // alone, stays for that command: typed again, it skips `other`.
    EXPECT_EQ(Journals().size(), 1u);
    const ProcessResult first = RunTolvanex({kKeyFileNotRead, "../other.bin", "E", "other"}, Path("data"));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Skipping other: the interrupted run finished it.\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Data("other")), CryptWhole(otherTables, DefaultVector(), "another file", false));
    EXPECT_TRUE(Journals().empty());
}

// Records of files that are gone, replaced (another inode) or put back in place (the same
// inode, other bytes) are dropped with a line; such a file gets an ordinary pass.
// A record is dropped only on proof that the file is not the one it describes: a gone
// file's record waits for it, a new file at the name is a new file, and the half-done file
// that changed is left exactly as it is.
TEST_F(JournalAfterFailure, RecordsStayUntilTheirFileIsProvedOther) {
    Interrupt(false);
    ASSERT_EQ(rename(Data("big").c_str(), Data("away").c_str()), 0);
    WriteFileBytes(Data("x"), "x");
    ProcessResult r = Run("../keys.bin", "E", "x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Dropping"), std::string::npos) << r.out;
    EXPECT_EQ(Journals().size(), 1u);  // the record waits for its file

    // A new file at the recorded name (another inode, other content) is a new file.
    const std::string fresh = RandomBytes(plain.size(), 42);
    WriteFileBytes(Data("new"), fresh);
    ASSERT_EQ(rename(Data("new").c_str(), Data("big").c_str()), 0);
    r = Run("../keys.bin", "E", "big");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), Reference(fresh, false)), -1);
    EXPECT_EQ(Journals().size(), 1u);

    // The half-done file, back under its name, is finished from its record.
    ASSERT_EQ(rename(Data("away").c_str(), Data("big").c_str()), 0);
    r = Run("../keys.bin", "E", "big");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Resuming the interrupted encryption of big"), std::string::npos) << r.out;
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), cipher), -1);
    EXPECT_TRUE(Journals().empty());
}

// TOLVANEX_JOURNAL=off: no journal is written, even by a run that fails.
TEST_F(JournalAfterFailure, TheSwitchLeavesNoJournal) {
    setenv("TOLVANEX_JOURNAL", "off", 1);
    WriteFileBytes(Data("big"), RandomBytes(3 * kMiB, 43));
    const ProcessResult r = RunTolvanexWithFault({kKeyFileNotRead, "../keys.bin", "E", "big"}, Path("data"),
                                                 "pwrite:2:EIO", "*big");
    unsetenv("TOLVANEX_JOURNAL");
    EXPECT_EQ(r.status, 160);
    EXPECT_TRUE(Journals().empty());
}

// A folder that others may write, or that is a link, is not used: the run goes on without a
// journal and says so.
TEST_F(Journal, AnUnsafeFolderIsNotUsed) {
    WriteFileBytes(Data("f"), "some bytes");
    mkdir(Path("state").c_str(), 0700);
    mkdir(Path("state/tolvanex").c_str(), 0700);
    chmod(Path("state/tolvanex").c_str(), 0777);
    ProcessResult r = Run("../keys.bin", "E", "f");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tolvanex: no run journal (" + Path("state/tolvanex") +
                  ": others may write to it): if this run is interrupted, it cannot be finished later\n");
    EXPECT_TRUE(Journals().empty());
    rmdir(Path("state/tolvanex").c_str());
    mkdir(Path("elsewhere").c_str(), 0700);
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("state/tolvanex").c_str()), 0);
    r = Run("../keys.bin", "D", "f");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("no run journal (" + Path("state/tolvanex") + ": it is not a folder"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(Data("f")), "some bytes");
}

// A first break lets the file in hand finish; the same command then skips it with a line
// and does the rest.
TEST_F(Journal, AfterABreakTheFinishedFileIsSkipped) {
    const std::string big = RandomBytes(16 * kMiB, 44);
    WriteFileBytes(Data("big"), big);
    WriteFileBytes(Data("next"), "the next file");
    // Each file alone: big is announced before its pass.
    RunningProcess p = StartTolvanex({kKeyFileNotRead, "../keys.bin", "E", "big", "next"}, Path("data"),
                                     false, OneFileAtATime());
    ASSERT_TRUE(WaitForOutput(p, "Encrypting big\r\n", 20));
    kill(p.pid, SIGINT);
    FinishProcess(p);
    ASSERT_TRUE(EndedBySignal(p, SIGINT)) << p.waitStatus;
    ASSERT_EQ(ReadFileBytes(Data("next")), "the next file");
    const ProcessResult r = RunTolvanex({kKeyFileNotRead, "../keys.bin", "E", "big", "next"}, Path("data"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Skipping big: the interrupted run finished it.\r\nEncrypting next\r\n"),
              std::string::npos);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), Reference(big, false)), -1);
    EXPECT_EQ(ReadFileBytes(Data("next")), Reference("the next file", false));
    EXPECT_TRUE(Journals().empty());
}

// A read-only match ends the run; once it is writable, the same command skips what was done.
TEST_F(Journal, AfterARefusedFileTheSameCommandGoesOn) {
    WriteFileBytes(Data("a"), "first file");
    WriteFileBytes(Data("b"), "read-only file", 0444);
    WriteFileBytes(Data("c"), "third file");
    EXPECT_EQ(Run("../keys.bin", "E", "*").status, 5);
    chmod(Data("b").c_str(), 0644);
    const ProcessResult r = Run("../keys.bin", "E", "*");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Skipping a: the interrupted run finished it.\r\nEncrypting b\r\n"),
              std::string::npos);
    for (const char* name : {"a", "b", "c"}) {
        const std::string expected = std::string(name) == "a"   ? "first file"
                                     : std::string(name) == "b" ? "read-only file"
                                                                : "third file";
        EXPECT_EQ(ReadFileBytes(Data(name)), Reference(expected, false)) << name;
    }
    EXPECT_TRUE(Journals().empty());
}

// A write that stops inside a sector (a full disk): the run ends with the report, and the
// same command finishes the file, the sector split between rewritten and old blocks too.
TEST_F(JournalAfterFailure, AWriteThatStopsInsideASectorIsFinished) {
    for (bool decrypting : {false, true}) {
        SCOPED_TRACE(decrypting ? "decrypting" : "encrypting");
        Interrupt(decrypting, "pwrite:2:short=600007,pwrite:3:ENOSPC", 101);
        const ProcessResult r = Run("../keys.bin", decrypting ? "D" : "E", "big");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), decrypting ? plain : cipher), -1);
        EXPECT_TRUE(Journals().empty());
    }
}

// A run killed after "Done." and before its journal is removed leaves records that prove
// its files finished: the same command skips them, and once they are restored from a copy
// it rewrites them afresh (their content shows they are not what the run left).
TEST_F(Journal, ARunKilledAfterDoneLeavesItsFilesProvedFinished) {
    const std::map<std::string, std::string> plain = {
        {"big", RandomBytes(24 * kMiB + 5, 45)}, {"a", "first file"}, {"b", RandomBytes(70000, 46)}};
    std::map<std::string, std::string> cipher;
    for (const auto& [name, bytes] : plain) cipher[name] = Reference(bytes, false);
    // A file decrypted in steps alone, and with small files after it.
    for (const std::vector<std::string>& names : {std::vector<std::string>{"big"}, {"big", "a", "b"}}) {
        for (bool restored : {false, true}) {
            SCOPED_TRACE(std::to_string(names.size()) +
                         (restored ? " restored from a copy" : " the same command"));
            for (const std::string& name : names) WriteFileBytes(Data(name), cipher[name]);
            std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", "D"};
            args.insert(args.end(), names.begin(), names.end());
            RunningProcess p = StartTolvanexWithFault(args, Path("data"), "unlink:1:stop", "*.journal");
            ASSERT_TRUE(WaitUntilStopped(p));
            kill(-p.pid, SIGKILL);
            FinishProcess(p);
            ASSERT_NE(p.out.find("Done.\r\n"), std::string::npos);
            ASSERT_EQ(Journals().size(), 1u);
            if (restored)
                for (const std::string& name : names) WriteFileBytes(Data(name), cipher[name]);
            const ProcessResult r = RunTolvanex(args, Path("data"));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            for (const std::string& name : names) {
                const bool skipped = r.out.find("Skipping " + name + ": the interrupted run finished it.") !=
                                     std::string::npos;
                EXPECT_EQ(skipped, !restored) << name;
                EXPECT_EQ(FirstDifference(ReadFileBytes(Data(name)), plain.at(name)), -1) << name;
            }
            EXPECT_TRUE(Journals().empty());
        }
    }
}

// Two runs at once on one file: the second is refused by the lock and leaves the first
// run's journal alone; the first finishes the file.
TEST_F(Journal, ASecondRunOnTheSameFileIsRefused) {
    const std::string big = RandomBytes(24 * kMiB, 45);
    WriteFileBytes(Data("big"), big);
    RunningProcess first = StartTolvanex({kKeyFileNotRead, "../keys.bin", "E", "big"}, Path("data"));
    ASSERT_TRUE(WaitForOutput(first, "Encrypting big\r\n", 20));
    const ProcessResult second = Run("../keys.bin", "E", "big");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("Skipping big: another program holds a lock on it.\r\n"), std::string::npos);
    EXPECT_EQ(FinishProcess(first), 0) << first.err;
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), Reference(big, false)), -1);
    EXPECT_TRUE(Journals().empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, JournalKill,
                         ::testing::Values(KillCase{"EncryptOneBigFile", false, false},
                                           KillCase{"DecryptOneBigFile", true, false},
                                           KillCase{"EncryptManyFiles", false, true},
                                           KillCase{"DecryptManyFiles", true, true}),
                         [](const ::testing::TestParamInfo<KillCase>& param) { return param.param.name; });

}  // namespace
