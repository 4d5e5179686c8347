// -n/--dry-run: the run as asked, with every line it would print, and nothing written: each
// file, each folder listing and the state folder are byte for byte as before, and what it
// prints is what the same command prints when it runs for real, a row that says what would
// be done in place of each count row, and a last line that says nothing was written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "journal_fixture.h"
#include "support/pty_session.h"
#include "tree_snapshot.h"

namespace {

constexpr const char* kNothingWritten = "Dry run: nothing was written.\r\n";

// What a dry run prints for what a real run printed: each final count row made the row of
// what would be done.
std::string AsDryRun(std::string out) {
    for (const auto& [real, dry] :
         {std::pair<std::string, std::string>{" bytes encrypted.  \r\n", " bytes would be encrypted.\r\n"},
          {" bytes decrypted.  \r\n", " bytes would be decrypted.\r\n"}}) {
        for (std::size_t at = 0; (at = out.find(real, at)) != std::string::npos; at += dry.size())
            out.replace(at, real.size(), dry);
    }
    return out;
}

std::vector<std::string> WithDryRun(std::vector<std::string> args) {
    args.insert(args.begin(), "--dry-run");
    return args;
}

}  // namespace

// A mixed set: a small file, one that a killed run left part encrypted (its journal in the
// state folder), a spec that matches nothing and a read-only file, which ends the run with
// the report. Then a command that decrypts, meeting the interrupted encryption first.
TEST_F(Journal, ADryRunPrintsWhatTheRunWouldAndWritesNothing) {
    const std::string big = RandomBytes(10 * kMiB + 3, 51);
    for (const char* direction : {"E", "D"}) {
        SCOPED_TRACE(direction);
        for (const std::string& name : Journals()) unlink(Path("state/tolvanex/" + name).c_str());
        WriteFileBytes(Data("big"), big);
        RunningProcess killed = StartTolvanexWithFault({kKeyFileNotRead, "../keys.bin", "E", "big"},
                                                       Path("data"), "pwrite:3:stop", "*big");
        ASSERT_TRUE(WaitUntilStopped(killed));
        kill(-killed.pid, SIGKILL);
        FinishProcess(killed);
        ASSERT_EQ(Journals().size(), 1u);
        WriteFileBytes(Data("a.txt"), "forty bytes of text, exactly forty bytes");
        unlink(Data("ro.txt").c_str());
        WriteFileBytes(Data("ro.txt"), "read only", 0444);
        const std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", direction, "a.txt",
                                               "big",           "nope*",       "ro.txt"};

        const std::string before = TreeSnapshot(dir);
        const ProcessResult dry = RunTolvanex(WithDryRun(args), Path("data"));
        EXPECT_EQ(TreeSnapshot(dir), before);
        const ProcessResult real = RunTolvanex(args, Path("data"));
        ASSERT_NE(real.out.find(std::string(*direction == 'E' ? "Resuming" : "Finishing") +
                                " the interrupted encryption of big from byte "),
                  std::string::npos)
            << real.out;
        ASSERT_NE(real.out.find("Runtime error"), std::string::npos) << real.out;
        EXPECT_EQ(dry.out, AsDryRun(real.out) + kNothingWritten);
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(dry.status, real.status);
    }
}

// Without a journal: the run's key file, files named twice and in batches, a spec matching nothing.
TEST_F(KeyedDirTest, ADryRunSkipsWhatTheRunWouldSkip) {
    WriteFileBytes(Path("a.txt"), "alpha");
    WriteFileBytes(Path("b.txt"), RandomBytes(300000, 3));
    const std::vector<std::string> args = {kKeyFileNotRead, "keys.bin", "E",     "a.txt",
                                           "keys.bin",      "*.txt",    "empty*"};
    const std::string before = TreeSnapshot(dir);
    const ProcessResult dry = RunTolvanex(WithDryRun(args), dir);
    EXPECT_EQ(TreeSnapshot(dir), before);
    const ProcessResult real = RunTolvanex(args, dir);
    EXPECT_EQ(dry.out, AsDryRun(real.out) + kNothingWritten);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(real.status, 1);
}

// An internal key file the command line would make is named, not made.
TEST_F(TempDirTest, ADryRunCreatesNoInternalKeyFile) {
    WriteFileBytes(Path("key.txt"), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 0600);
    WriteFileBytes(Path("a.txt"), "alpha");
    const std::string before = TreeSnapshot(dir);
    const ProcessResult r = RunTolvanex({"-n", "key.txt", "new.bin", "E", "a.txt"}, dir);
    EXPECT_EQ(TreeSnapshot(dir), before);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(std::string("Dry run: the internal key file new.bin would be created.\r\n") +
                                "Encrypting a.txt\r\n\r        5 bytes would be encrypted.\r\n" +
                                "Done.\r\n" + kNothingWritten))
        << r.out;
}

// The dialogue: the internal key file it offers is not saved, and no data file is written.
TEST_F(TempDirTest, ADryRunInTheDialogueSavesNoKeyFile) {
    const std::string plain = "Nothing is written in a dry run.";
    WriteFileBytes(Path("a.txt"), plain);
    const std::string before = TreeSnapshot(dir);
    PtySession session;
    PtyOptions options;
    options.workingDirectory = dir;
    ASSERT_TRUE(StartPtySession(session, {TOLVANEX_BINARY, "-n"}, options));
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"Press a key to continue . . .", "x"},
        {"Do you want to Encrypt or Decrypt (E, D, or ESC)?  ", "e"},
        {"File(s) to encrypt?  ", "a.txt\r"},
        {"File(s) to encrypt?  ", "\r"},
        {" 3.  use an Internal key file?  ", "1"},
        {"\u25BA", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\r"},
        {"\u25BA", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\r"},  // its confirmation
        {"Do you want to enter an initialization vector?  ", "n"},
        {"Do you want to generate an internal key file to save time next time?  ", "y"},
        {"Name of internal key file to make?  ", "new.bin\r"},
        {"Saving internal keys in new.bin\r\nDry run: the internal key file new.bin would be created.\r\n",
         ""},
        {"Encrypting a.txt\r\n", ""},
        {" bytes would be encrypted.\r\n", ""},
        {std::string("Done.\r\n") + kNothingWritten, ""}};
    for (const auto& [waitFor, send] : steps) {
        ASSERT_TRUE(WaitFor(session, waitFor, 10000)) << "no \"" << waitFor << "\" in:\n" << session.output;
        SendToPty(session, send);
    }
    ASSERT_TRUE(WaitExit(session, 20000));
    EXPECT_TRUE(WIFEXITED(session.waitStatus) && WEXITSTATUS(session.waitStatus) == 0);
    EXPECT_EQ(TreeSnapshot(dir), before);
}
