// Command-line runs that take their key from an external key file, end to end.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "expected_cipher.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

std::string Numbers(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + (i == to ? "" : " ");
    return s;
}

// Off a terminal the generation line is written once, in its last form.
std::string GenerationLines() {
    return "Generating internal keys.\r\n\rFilling substitution boxes for round 10 of 10, byte 16 of 16.  \r\n";
}

class KeyFile : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes(Path("a.txt"), plain);
    }

    std::string plain = "Attack at dawn, bring the keys.";
};

TEST_F(KeyFile, FullKeyFileGeneratesSavesAndUsesItsVector) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 16) + "\r\n" + Numbers(17, 32) + "\r\n");
    const ProcessResult r = RunTolvanex({"key.txt", "int.bin", "E", "a.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string tables = GeneratedTables(CountingKey());
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
    EXPECT_EQ(r.out, TitleBoxBytes() + GenerationLines() + "Encrypting a.txt\r\n" +
                         "\r       31 bytes encrypted.  \r\n" + "Done.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("int.bin")), tables);
    struct stat st {};
    ASSERT_EQ(stat(Path("int.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, iv, plain, false));

    // The saved file serves the next run, which uses the built-in vector.
    WriteFileBytes(Path("b.txt"), plain);
    const ProcessResult again = RunTolvanex({"gone.txt", "int.bin", "E", "b.txt"}, dir);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(ReadFileBytes(Path("b.txt")), CryptWhole(tables, DefaultVector(), plain, false));
}

TEST_F(KeyFile, NoInAnyCaseSavesNothing) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 32));
    for (const char* no : {"NO", "no", "No", "nO"}) {
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"key.txt", no, "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Encrypting a.txt"), std::string::npos);
        EXPECT_NE(access(Path(no).c_str(), F_OK), 0) << no;
    }
}

// Each malformed or short file: the exact lines, the status, and no data file touched.
TEST_F(KeyFile, ShortAndBadKeyFilesGiveTheirLines) {
    const std::string notEnough = "There are not enough numbers in the key file key.txt\r\n";
    std::string defaults16, defaults15;
    const unsigned char def[16] = {'T', 'L', 'U', 'A', 'F', 'E', 'D', ' ', 'X', 'E', 'N', 'A', 'V', 'L', 'O', 'T'};
    for (int n = 15; n >= 0; --n) {
        const std::string line = "Initialization vector component " + std::to_string(n) + " defaulting to " +
                                 std::to_string(def[n]) + "\r\n";
        defaults16 += line;
        if (n < 15) defaults15 += line;
    }
    struct Case {
        std::string text;
        std::string lines;  // after the title box
        int status;
        bool processes;
    };
    const Case cases[] = {
        {"", notEnough, 0, false},
        {"\x1a", notEnough, 0, false},
        {Numbers(1, 15), notEnough, 0, false},
        {Numbers(1, 16), defaults16, 0, true},
        {Numbers(1, 16) + "\n", defaults15, 0, true},
        {Numbers(1, 15) + "\n", defaults16, 0, true},
        {"256 " + Numbers(2, 32), "Error reading in key byte 15 from key.txt (0 is LSB at right)\r\n", 0, false},
        {"$FFFFFFFF " + Numbers(2, 32), "Error reading in key byte 15 from key.txt (0 is LSB at right)\r\n", 0, false},
        {Numbers(1, 31) + " -1", "Error reading in initialization vector component 0 from key.txt\r\n", 0, false},
        {"4294967295 " + Numbers(2, 32), "Runtime error 106 at 0004:0003.\r\n", 106, false},
        {Numbers(1, 5) + " 12a", "Runtime error 106 at 0004:0003.\r\n", 106, false},
        {Numbers(1, 10) + "\x1a" + Numbers(11, 32), notEnough, 0, false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(Path("key.txt"), c.text);
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, c.status) << c.text;
        ASSERT_GE(r.out.size(), TitleBoxBytes().size());
        const std::string after = r.out.substr(TitleBoxBytes().size());
        EXPECT_EQ(after.substr(0, c.lines.size()), c.lines) << c.text;
        EXPECT_EQ(ReadFileBytes(Path("a.txt")) != plain, c.processes) << c.text;
        if (!c.processes) {
            EXPECT_EQ(after, c.lines) << c.text;
        }
    }
}

TEST_F(KeyFile, SixteenNumbersGiveEveryComponentTheLastNumber) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 16));
    const ProcessResult r = RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir);
    EXPECT_EQ(r.status, 0);
    InitVector iv;
    iv.fill(16);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(GeneratedTables(CountingKey()), iv, plain, false));
}

TEST_F(KeyFile, KeyFilesThatCannotBeOpened) {
    mkdir(Path("adir").c_str(), 0755);
    for (const char* name : {"missing.txt", "adir", "nodir/key.txt"}) {
        const ProcessResult r = RunTolvanex({name, "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, TitleBoxBytes() + "I can't find key file " + name + "\r\n");
    }
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(KeyFile, EmptyKeyFileNameReadsStandardInput) {
    const std::string input = Numbers(1, 32) + "\n";
    const ProcessResult r = RunTolvanex({"", "NO", "E", "a.txt"}, dir, &input);
    EXPECT_EQ(r.status, 0) << r.out;
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(GeneratedTables(CountingKey()), iv, plain, false));
}

// Waiting for key numbers on standard input: the console is shown first, and a break ends
// the wait.
TEST_F(KeyFile, ABreakEndsTheWaitForStandardInput) {
    RunningProcess p = StartTolvanex({"", "NO", "E", "a.txt"}, dir, true);
    ASSERT_TRUE(WaitForOutput(p, TitleBoxBytes(), 10));
    usleep(100000);  // into the read
    kill(p.pid, SIGINT);
    EXPECT_EQ(FinishProcess(p), 255);
    EXPECT_EQ(p.out, TitleBoxBytes() + "^C\r\n");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(KeyFile, InternalKeyFileThatCannotBeSaved) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 32));
    WriteFileBytes(Path("ro.bin"), "old", 0444);
    struct Case { const char* name; const char* report; const char* err; int status; };
    for (const Case& c : {Case{"nodir/int.bin", "Runtime error 003 at 0003:0004.\r\n",
                               "tolvanex: nodir/int.bin: Not a directory\n", 3},
                          Case{"ro.bin", "Runtime error 005 at 0003:0004.\r\n",
                               "tolvanex: ro.bin: Permission denied\n", 5}}) {
        const ProcessResult r = RunTolvanex({"key.txt", c.name, "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.report).size()), c.report);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(ReadFileBytes(Path("ro.bin")), "old");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(KeyFile, FullDiskWhileSavingIsCode101) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    mkdir(Path("full").c_str(), 0755);
    if (mount("tmpfs", Path("full").c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount";
    WriteFileBytes(Path("key.txt"), Numbers(1, 32));
    const ProcessResult r = RunTolvanex({"key.txt", "full/int.bin", "E", "a.txt"}, dir);
    umount(Path("full").c_str());
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.out.find("Runtime error 101 at 0003:0005.\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(KeyFile, TheExternalKeyFileIsNeverRewritten) {
    const std::string text = Numbers(1, 32);
    WriteFileBytes(Path("key.txt"), text);
    const ProcessResult r = RunTolvanex({"key.txt", "NO", "E", "*.txt"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFileBytes(Path("key.txt")), text);
    EXPECT_NE(r.out.find("Skipping key.txt: it holds a key of this run.\r\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(Path("a.txt")), plain);
}

}  // namespace
