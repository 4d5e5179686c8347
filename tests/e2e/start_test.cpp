// What the run puts right at its start, whatever state it was started in: closed standard
// descriptors, signals ignored by nohup or a shell, a file-size limit, a console that
// cannot be written, core dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expected_cipher.h"
#include "fault_run.h"
#include "pipeline/progress.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class Start : public KeyedDirTest {};

// A copy of the program in a fresh folder under /tmp that every user may enter, for a run as
// another user: the build tree may lie in a home that only its owner can enter (root's, mode
// 0700), where that user could not even start it. Removed with RemoveTree(folder).
std::string ProgramForAnyUser(std::string& folder) {
    folder = "/tmp/tolvanex-program-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chmod(folder.c_str(), 0755) != 0) return "";
    const std::string copy = folder + "/tolvanex";
    std::error_code ec;
    std::filesystem::copy_file(TOLVANEX_BINARY, copy, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0) return "";
    return copy;
}

// A closed standard descriptor would be the number that the first file opened gets: the data
// file would receive the console or the error lines. Each one closed is /dev/null instead,
// and the data file holds exactly its ciphertext. The file spec that matches nothing
// gives an error line on standard error.
TEST_F(Start, ClosedStandardDescriptorsNeverBecomeAFileOfTheRun) {
    const std::string plain = RandomBytes(100000, 5);
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        std::string name;
        for (int fd : closed) name += std::to_string(fd);
        SCOPED_TRACE("closed " + name);
        WriteFileBytes(Path("data"), plain);
        ChildSetup setup;
        setup.closedDescriptors = closed;
        const ProcessResult r =
            RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "data", "*.none"}, dir, nullptr, setup);
        EXPECT_EQ(r.status, 1) << r.err;
        const bool outClosed = std::count(closed.begin(), closed.end(), 1) > 0;
        const bool errClosed = std::count(closed.begin(), closed.end(), 2) > 0;
        EXPECT_EQ(r.out,
                  outClosed ? "" : Loaded() + "Encrypting data\r\n" + Rows(plain.size()) + "Done.\r\n");
        EXPECT_EQ(r.err, errClosed ? "" : "tolvanex: no file matches \"*.none\"\n");
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path("data")), Encrypted(plain)), -1);
        EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
    }
}

// A break signal ignored when the run starts (nohup, a job a shell started in the
// background) stays ignored: sent while a file is rewritten, it stops nothing.
TEST_F(Start, SignalsIgnoredAtTheStartStayIgnored) {
    const std::string big = RandomBytes(32 * kMiB, 8);
    const std::string bigCipher = Encrypted(big);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        WriteFileBytes(Path("big"), big);
        WriteFileBytes(Path("next"), "second file");
        ChildSetup setup;
        setup.ignoredSignals = {sig};
        // The program stops itself in the middle of the big file; the signal sent then is
        // taken (or dropped) as soon as it goes on, while the file is still in hand.
        RunningProcess p = StartTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "big", "next"}, dir,
                                                  "pwrite:2:stop", "*big", setup);
        ASSERT_TRUE(WaitUntilStopped(p));
        kill(p.pid, sig);
        kill(p.pid, SIGCONT);
        EXPECT_EQ(FinishProcess(p), 0);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.out.find("^C"), std::string::npos);
        EXPECT_NE(p.out.find("Encrypting next\r\n"), std::string::npos);
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path("big")), bigCipher), -1);
        EXPECT_EQ(ReadFileBytes(Path("next")), Encrypted("second file"));
    }
}

// A file-size limit makes the write past it fail, and the run reports it like a full disk
// instead of being killed by SIGXFSZ in the middle of the file.
TEST_F(Start, AFileSizeLimitIsAFailingWriteWithItsReport) {
    const std::string plain = RandomBytes(3 * kMiB + 5, 6);
    const std::string cipher = Encrypted(plain);
    WriteFileBytes(Path("a.dat"), plain);
    WriteFileBytes(Path("b.dat"), "next file");
    const std::size_t limit = kMiB + kMiB / 2;
    ChildSetup setup;
    setup.fileSizeLimit = static_cast<long long>(limit);
    const ProcessResult r =
        RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "a.dat", "b.dat"}, dir, nullptr, setup);
    EXPECT_EQ(r.status, 101);
    // The limit is a whole number of blocks: the count stops exactly there.
    std::string out = Loaded() + "Encrypting a.dat\r\n";
    FormatProgressRow(out, static_cast<long long>(limit), false, false);
    EXPECT_EQ(FirstDifference(r.out, out + "Runtime error 101 at 0002:0005.\r\n"), -1);
    EXPECT_EQ(r.err, "tolvanex: a.dat: File too large\n");
    const std::string now = ReadFileBytes(Path("a.dat"));
    ASSERT_EQ(now.size(), plain.size());
    EXPECT_EQ(FirstDifference(now.substr(0, limit), cipher.substr(0, limit)), -1);
    EXPECT_EQ(FirstDifference(now.substr(limit), plain.substr(limit)), -1);
    EXPECT_EQ(ReadFileBytes(Path("b.dat")), "next file");
}

// The title box goes out before any file is read or written: a console that cannot be
// written ends the run there, with the report, and nothing is touched, not even a new
// internal key file.
TEST_F(Start, AConsoleThatCannotBeWrittenStopsTheRunBeforeAnyFile) {
    WriteFileBytes(Path("key.txt"), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    const std::vector<std::vector<std::string>> runs = {{kKeyFileNotRead, "keys.bin", "E", "f"},
                                                        {"key.txt", "new.bin", "E", "f"},
                                                        {"key.txt", "NO", "E", "f"}};
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[1]);
        WriteFileBytes(Path("f"), "plain text");
        ChildSetup setup;
        setup.stdoutPath = "/dev/full";
        const ProcessResult r = RunTolvanex(args, dir, nullptr, setup);
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "tolvanex: console: No space left on device\n");
        EXPECT_EQ(ReadFileBytes(Path("f")), "plain text");
        EXPECT_NE(access(Path("new.bin").c_str(), F_OK), 0);
        EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
    }
}

// The last lines ("Done.") are written at the stop: their failure is reported, not covered
// by status 0.
TEST_F(Start, AConsoleThatFailsAtTheLastLinesFailsTheRun) {
    WriteFileBytes(Path("f"), "small file");
    // Write 1 on standard output is the title box, write 2 the lines up to the announcing
    // line of f, write 3 everything after it.
    const ProcessResult r =
        RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "f"}, dir, "write:3:EIO", "*.none", "1");
    EXPECT_EQ(r.status, 160);
    EXPECT_EQ(r.out, TitleBoxBytes() + "Internal keys read in from keys.bin\r\nEncrypting f\r\n");
    EXPECT_EQ(r.err, "tolvanex: console: Input/output error\n");
    EXPECT_EQ(ReadFileBytes(Path("f")), Encrypted("small file"));
}

std::string ReadProcFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The run holds the key tables in memory: it allows no core dump, whatever limit it was
// started with. Seen while it waits for key numbers on standard input, and in its end by
// Ctrl-\, whose signal dumps a core by default. Started as another user, the files of a
// process that cannot dump belong to root.
TEST_F(Start, CoreDumpsAreOffFromTheStart) {
    ChildSetup setup;
    setup.unlimitedCore = true;
    const bool root = geteuid() == 0;
    std::string program = TOLVANEX_BINARY;
    std::string folder;
    if (root) {
        setup.userId = 65534;
        program = ProgramForAnyUser(folder);
        ASSERT_FALSE(program.empty()) << folder;
    }
    RunningProcess p = StartProcess(program, {"", "NO", "E", "a.txt"}, dir, true, setup);
    ASSERT_TRUE(WaitForOutput(p, TitleBoxBytes(), 10));
    const std::string proc = "/proc/" + std::to_string(p.pid);
    const std::string limits = ReadProcFile(proc + "/limits");
    struct stat st {};
    const int statResult = stat((proc + "/status").c_str(), &st);
    kill(p.pid, SIGQUIT);
    FinishProcess(p);
    EXPECT_TRUE(EndedBySignal(p, SIGQUIT)) << p.waitStatus;  // and without a core
    if (!folder.empty()) RemoveTree(folder);
    const std::string label = "Max core file size";
    const std::size_t at = limits.find(label);
    ASSERT_NE(at, std::string::npos) << limits;
    std::istringstream row(limits.substr(at + label.size()));
    std::string soft, hard;
    row >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    if (root) {
        ASSERT_EQ(statResult, 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

}  // namespace
