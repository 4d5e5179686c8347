// Command-line runs that take their key from an external key file, end to end.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>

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
    return "Generating internal keys.\r\n\rFilling substitution boxes for round 10 of 10, byte 16 of 16.  "
           "\r\n";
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
    const unsigned char def[16] = {'T', 'L', 'U', 'A', 'F', 'E', 'D', ' ',
                                   'X', 'E', 'N', 'A', 'V', 'L', 'O', 'T'};
    for (int n = 15; n >= 0; --n) {
        const std::string line = "Initialization vector component " + std::to_string(n) + " defaulting to " +
                                 std::to_string(def[n]) + "\r\n";
        defaults16 += line;
        if (n < 15) defaults15 += line;
    }
    // A file that gives no whole key fails the run with a reason; a malformed number is a
    // run-time error.
    const std::string fewer = "tolvanex: key file key.txt: fewer than 16 key numbers\n";
    const std::string keyByte = "tolvanex: key file key.txt: key byte 15 is not between 0 and 255\n";
    const std::string vector0 =
        "tolvanex: key file key.txt: initialization vector component 0 is not between 0 and 255\n";
    const std::string malformed = "tolvanex: key.txt: malformed number\n";
    struct Case {
        std::string text;
        std::string lines;  // after the title box
        int status;
        bool processes;
        std::string err;
    };
    const Case cases[] = {
        {"", notEnough, 1, false, fewer},
        {"\x1a", notEnough, 1, false, fewer},
        {Numbers(1, 15), notEnough, 1, false, fewer},
        {Numbers(1, 16), defaults16, 0, true, ""},
        {Numbers(1, 16) + "\n", defaults15, 0, true, ""},
        {Numbers(1, 15) + "\n", defaults16, 0, true, ""},
        {"256 " + Numbers(2, 32), "Error reading in key byte 15 from key.txt (0 is LSB at right)\r\n", 1,
         false, keyByte},
        {"$FFFFFFFF " + Numbers(2, 32), "Error reading in key byte 15 from key.txt (0 is LSB at right)\r\n",
         1, false, keyByte},
        {Numbers(1, 31) + " -1", "Error reading in initialization vector component 0 from key.txt\r\n", 1,
         false, vector0},
        {"4294967295 " + Numbers(2, 32), "Runtime error 106 at 0004:0003.\r\n", 106, false, malformed},
        {Numbers(1, 5) + " 12a", "Runtime error 106 at 0004:0003.\r\n", 106, false, malformed},
        {Numbers(1, 10) + "\x1a" + Numbers(11, 32), notEnough, 1, false, fewer},
    };
    for (const Case& c : cases) {
        WriteFileBytes(Path("key.txt"), c.text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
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

// A key file that cannot be read is refused at once, with its reason and status 1: nothing
// but a regular file is opened, so a FIFO cannot make the open wait and a device is never
// read. A guard kills a run that hangs all the same.
TEST_F(KeyFile, KeyFilesThatCannotBeOpened) {
    mkdir(Path("adir").c_str(), 0755);
    mkfifo(Path("fifo").c_str(), 0644);
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c :
         {Case{"missing.txt", "No such file or directory"}, Case{"adir", "not a regular file (a directory)"},
          Case{"nodir/key.txt", "Not a directory"}, Case{"fifo", "not a regular file (a FIFO)"},
          Case{"/dev/zero", "not a regular file (a device)"}}) {
        RunningProcess p = StartTolvanex({c.name, "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(FinishProcessWithin(p, 10), 1) << c.name;
        EXPECT_EQ(p.out, TitleBoxBytes() + "I can't find key file " + c.name + "\r\n");
        EXPECT_EQ(p.err, std::string("tolvanex: ") + c.name + ": " + c.reason + "\n");
    }
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

// Only the first 64 KiB of a key file are read, from a file and from standard input alike:
// what lies beyond is absent, and an endless source ends there.
TEST_F(KeyFile, ReadingStopsAfterSixtyFourKiB) {
    const std::string text = std::string(64 * 1024 - 3, ' ') + Numbers(1, 32);  // "1 2" within
    const std::string notEnough = "There are not enough numbers in the key file ";
    WriteFileBytes(Path("key.txt"), text, 0600);
    const ProcessResult fromFile = RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir);
    EXPECT_EQ(fromFile.out, TitleBoxBytes() + notEnough + "key.txt\r\n");
    const ProcessResult fromInput = RunTolvanex({"", "NO", "E", "a.txt"}, dir, &text);
    EXPECT_EQ(fromInput.out, TitleBoxBytes() + notEnough + "\r\n");
    RunningProcess zero =
        StartProcess("/bin/sh", {"-c", "exec \"$0\" '' NO E a.txt </dev/zero", TOLVANEX_BINARY}, dir);
    EXPECT_EQ(FinishProcessWithin(zero, 10), 1);  // no whole key
    EXPECT_EQ(zero.out, TitleBoxBytes() + notEnough + "\r\n");
    // The same numbers within the limit are read as usual.
    WriteFileBytes(Path("key.txt"), Numbers(1, 32) + std::string(70000, ' '), 0600);
    EXPECT_EQ(RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir).status, 0);
    EXPECT_NE(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(KeyFile, EmptyKeyFileNameReadsStandardInput) {
    const std::string input = Numbers(1, 32) + "\n";
    const ProcessResult r = RunTolvanex({"", "NO", "E", "a.txt"}, dir, &input);
    EXPECT_EQ(r.status, 0) << r.out;
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(GeneratedTables(CountingKey()), iv, plain, false));
}

// Waiting for key numbers, or for an internal key file, on standard input: the console is
// shown first, and every break signal ends the wait, before anything came or between slow
// pieces of it.
TEST_F(KeyFile, ABreakEndsTheWaitForStandardInput) {
    const std::vector<std::vector<std::string>> runs = {{"", "NO", "E", "a.txt"},
                                                        {"key.txt", "", "E", "a.txt"}};
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool partly : {false, true}) {
            for (const auto& arguments : runs) {
                RunningProcess p = StartTolvanex(arguments, dir, true);
                ASSERT_TRUE(WaitForOutput(p, TitleBoxBytes(), 10));
                if (partly) {
                    ASSERT_EQ(write(p.inFd, "1 2 3 ", 6), 6);
                    usleep(50000);
                    ASSERT_EQ(write(p.inFd, "4 5", 3), 3);
                }
                usleep(100000);  // into the read
                kill(p.pid, sig);
                FinishProcessWithin(p, 10);
                EXPECT_TRUE(EndedBySignal(p, sig)) << sig << partly << arguments[1];
                EXPECT_EQ(p.out, TitleBoxBytes() + "^C\r\n");
                EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
            }
        }
    }
}

// The command line makes an internal key file only where nothing stands at the name: a
// file there that could not be loaded (read-only, a FIFO, a directory, a link that leads
// nowhere) is reported before anything is generated and stays as it was.
TEST_F(KeyFile, InternalKeyFileThatCannotBeSaved) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 32), 0600);
    WriteFileBytes(Path("ro.bin"), "old", 0444);
    mkfifo(Path("fifo.bin").c_str(), 0600);
    mkdir(Path("dir.bin").c_str(), 0755);
    ASSERT_EQ(symlink("nowhere.bin", Path("dangling.bin").c_str()), 0);
    const std::vector<std::string> before = DirectoryNames(dir);
    struct Case {
        const char* name;
        const char* report;
        const char* err;
        int status;
    };
    for (const Case& c :
         {Case{"nodir/int.bin", "Runtime error 003 at 0003:0004.\r\n",
               "tolvanex: nodir/int.bin: Not a directory\n", 3},
          Case{"ro.bin", "Runtime error 005 at 0003:0004.\r\n", "tolvanex: ro.bin: Permission denied\n", 5},
          Case{"fifo.bin", "Runtime error 005 at 0003:0004.\r\n", "tolvanex: fifo.bin: Permission denied\n",
               5},
          Case{"dir.bin", "Runtime error 005 at 0003:0004.\r\n", "tolvanex: dir.bin: Is a directory\n", 5},
          Case{"dangling.bin", "Runtime error 005 at 0003:0004.\r\n", "tolvanex: dangling.bin: File exists\n",
               5}}) {
        RunningProcess p = StartTolvanex({"key.txt", c.name, "E", "a.txt"}, dir);
        EXPECT_EQ(FinishProcessWithin(p, 20), c.status) << c.name;
        const bool missingFolder = c.status == 3;  // found only when the new file is made
        EXPECT_EQ(p.out, TitleBoxBytes() + (missingFolder ? GenerationLines() : "") + c.report) << c.name;
        EXPECT_EQ(p.err, c.err);
    }
    EXPECT_EQ(DirectoryNames(dir), before);
    EXPECT_EQ(ReadFileBytes(Path("ro.bin")), "old");
    struct stat st {};
    EXPECT_TRUE(lstat(Path("dangling.bin").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

// A save that fails part way, at a file size limit or on a full disk, leaves no file at the
// name and no temporary file: the next run does not meet a torn key file.
TEST_F(KeyFile, AFailedSaveLeavesNothingBehind) {
    WriteFileBytes(Path("key.txt"), Numbers(1, 32), 0600);
    const std::vector<std::string> before = DirectoryNames(dir);
    RunningProcess p = StartProcess(
        "/bin/sh",
        {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", TOLVANEX_BINARY, "key.txt", "int.bin", "E", "a.txt"}, dir);
    EXPECT_EQ(FinishProcessWithin(p, 20), 101);
    EXPECT_EQ(p.out, TitleBoxBytes() + GenerationLines() + "Runtime error 101 at 0003:0005.\r\n");
    EXPECT_EQ(p.err, "tolvanex: int.bin: File too large\n");
    EXPECT_EQ(DirectoryNames(dir), before);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
    // The run after it finds no internal key file and makes a whole one.
    const ProcessResult again = RunTolvanex({"key.txt", "int.bin", "E", "a.txt"}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFileBytes(Path("int.bin")), GeneratedTables(CountingKey()));
}

TEST_F(KeyFile, FullDiskWhileSavingIsCode101) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    mkdir(Path("full").c_str(), 0755);
    if (mount("tmpfs", Path("full").c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount";
    WriteFileBytes(Path("key.txt"), Numbers(1, 32), 0600);
    const ProcessResult r = RunTolvanex({"key.txt", "full/int.bin", "E", "a.txt"}, dir);
    const std::vector<std::string> left = DirectoryNames(Path("full"));
    umount(Path("full").c_str());
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, TitleBoxBytes() + GenerationLines() + "Runtime error 101 at 0003:0005.\r\n");
    EXPECT_EQ(r.err, "tolvanex: full/int.bin: No space left on device\n");
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

// A key file that others may read or write is a key that others may have or change: the
// run says so on standard error (never on the console) and goes on.
TEST_F(KeyFile, LooseAccessToTheKeyFileIsWarnedOf) {
    struct Case {
        unsigned mode;
        const char* what;
    };
    for (const Case& c :
         {Case{0600, nullptr}, Case{0400, nullptr}, Case{0640, "readable"}, Case{0604, "readable"},
          Case{0620, "writable"}, Case{0666, "readable and writable"}}) {
        WriteFileBytes(Path("my key.txt"), Numbers(1, 32), c.mode);
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"my key.txt", "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.what == nullptr ? std::string()
                                           : std::string("tolvanex: warning: my key.txt is ") + c.what +
                                                 " by others; chmod 600 'my key.txt'\n")
            << std::oct << c.mode;
        EXPECT_EQ(r.out.find("warning"), std::string::npos);
        EXPECT_NE(ReadFileBytes(Path("a.txt")), plain);
    }
}

// A run that loads an internal key file uses the default vector; when the external key file
// named beside it lists another vector, the run says so, and still uses the default.
TEST_F(KeyFile, AnUnusedVectorInTheKeyFileIsWarnedOf) {
    const std::string tables = RandomBytes(40960, 9);
    WriteFileBytes(Path("keys.bin"), tables, 0600);
    const std::string defaultVector = "84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84";
    const std::string warning =
        "tolvanex: warning: this run uses the default initialization vector, not the one in key.txt"
        " (an internal key file holds no vector)\n";
    mkdir(Path("adir").c_str(), 0755);
    struct Case {
        std::string name;
        std::string text;
        bool warns;
    };
    for (const Case& c :
         {Case{"key.txt", Numbers(1, 16) + "\n" + defaultVector, false},
          Case{"key.txt", Numbers(1, 16) + "\n" + defaultVector + " 7 trailing words", false},
          Case{"key.txt", Numbers(1, 32), true},
          Case{"key.txt", Numbers(1, 16), true},  // every component takes the 16th number
          Case{"key.txt", Numbers(1, 15), false}, Case{"key.txt", Numbers(1, 20) + " 12a", false},
          Case{"key.txt", Numbers(1, 20) + " 300", false}, Case{"absent.txt", "", false},
          Case{"adir", "", false}}) {
        if (c.name == "key.txt") WriteFileBytes(Path("key.txt"), c.text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({c.name, "keys.bin", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.err, c.warns ? warning : "") << c.text;
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, DefaultVector(), plain, false)) << c.text;
        if (c.name == "key.txt") {
            EXPECT_EQ(ReadFileBytes(Path("key.txt")), c.text);
        }
    }
    EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
}

// The key file named first is the run's own whether it was read (no internal key file) or
// not (an internal key file was there and loaded): a specification that matches it skips it
// with a line, and the run ends short of its request.
TEST_F(KeyFile, TheExternalKeyFileIsNeverRewritten) {
    const std::string text = Numbers(1, 32);
    const std::string tables = RandomBytes(40960, 17);
    InitVector fileVector;
    for (int i = 0; i < 16; ++i) fileVector[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
    struct Case {
        const char* internal;
        bool read;  // the key file is read (else the internal key file is loaded)
    };
    for (const Case& c : {Case{"NO", true}, Case{"keys.bin", false}}) {
        SCOPED_TRACE(c.internal);
        WriteFileBytes(Path("key.txt"), text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        WriteFileBytes(Path("keys.bin"), tables);
        const ProcessResult r = RunTolvanex({"key.txt", c.internal, "E", "*.txt"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ReadFileBytes(Path("key.txt")), text);
        EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")),
                  c.read ? CryptWhole(GeneratedTables(CountingKey()), fileVector, plain, false)
                         : CryptWhole(tables, DefaultVector(), plain, false));
        const std::string skip = "Skipping key.txt: it holds a key of this run.\r\n";
        EXPECT_NE(r.out.find("Encrypting a.txt\r\n"), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - skip.size() - 7), skip + "Done.\r\n");
        // Loaded tables leave the vector the key file lists unused, which the run tells.
        const std::string vectorWarning =
            "tolvanex: warning: this run uses the default initialization vector, not the one in key.txt"
            " (an internal key file holds no vector)\n";
        EXPECT_EQ(r.err,
                  (c.read ? "" : vectorWarning) + "tolvanex: skipped key.txt: it holds a key of this run\n");
    }
}

}  // namespace
