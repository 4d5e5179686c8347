// Command-line runs that take their key from an external key file, end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

// An internal key file holds no vector: saving one from a key file with another vector than
// the default says so, since a run that loads it decrypts with the default.
TEST_F(KeyFile, SavingTheKeysOfAnotherVectorIsWarnedOf) {
    const std::string defaultVector = "84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84";
    struct Case {
        std::string text;
        std::string err;
    };
    for (const Case& c :
         {Case{Numbers(1, 32),
               "tolvanex: warning: the initialization vector of key.txt is not saved in int.bin; "
               "decrypt with key.txt and internal key file NO, as a run that loads int.bin "
               "uses the default vector\n"},
          Case{Numbers(1, 16) + " " + defaultVector, ""}}) {
        WriteFileBytes(Path("key.txt"), c.text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        unlink(Path("int.bin").c_str());
        const ProcessResult r = RunTolvanex({"key.txt", "int.bin", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, TitleBoxBytes() + GenerationLines() + "Encrypting a.txt\r\n" +
                             FinalRowLine(plain.size()) + "Done.\r\n");
        EXPECT_EQ(ReadFileBytes(Path("int.bin")), GeneratedTables(CountingKey()));
    }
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
    // Every component not read has its line, naming the value it takes: the last number
    // read, or 0 after a line end.
    std::string defaults16, defaults0;
    for (int n = 15; n >= 0; --n) {
        const std::string line = "Initialization vector component " + std::to_string(n) + " defaulting to ";
        defaults16 += line + "16\r\n";
        defaults0 += line + "0\r\n";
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
        {Numbers(1, 16) + "\n", defaults0, 0, true, ""},
        {Numbers(1, 15) + "\n", defaults0, 0, true, ""},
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

// The values that short vectors have always taken (files encrypted with them depend on it):
// the last number read, 0 after a line end.
TEST_F(KeyFile, ShortVectorsTakeTheValuesTheyAlwaysTook) {
    struct Case {
        std::string text;
        int component15;  // component 15; the others take `rest`
        int rest;
    };
    for (const Case& c : {Case{Numbers(1, 16), 16, 16}, Case{Numbers(1, 16) + "\n", 0, 0},
                          Case{Numbers(1, 17), 17, 17}, Case{Numbers(1, 17) + "\r\n", 17, 0}}) {
        WriteFileBytes(Path("key.txt"), c.text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"key.txt", "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(r.status, 0) << c.text;
        InitVector iv;
        iv.fill(static_cast<std::uint8_t>(c.rest));
        iv[15] = static_cast<std::uint8_t>(c.component15);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(GeneratedTables(CountingKey()), iv, plain, false))
            << c.text;
    }
}

// A key file that cannot be read is refused at once, with its reason and status 1: nothing
// but a regular file or a pipe is opened, so a device is never read. A guard kills a run
// that hangs all the same.
TEST_F(KeyFile, KeyFilesThatCannotBeOpened) {
    mkdir(Path("adir").c_str(), 0755);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c :
         {Case{"missing.txt", "No such file or directory"}, Case{"adir", "not a regular file (a directory)"},
          Case{"nodir/key.txt", "Not a directory"}, Case{"sock", "not a regular file (a socket)"},
          Case{"/dev/zero", "not a regular file (a device)"}}) {
        RunningProcess p = StartTolvanex({c.name, "NO", "E", "a.txt"}, dir);
        EXPECT_EQ(FinishProcessWithin(p, 10), 1) << c.name;
        EXPECT_EQ(p.out, TitleBoxBytes() + "I can't find key file " + c.name + "\r\n");
        EXPECT_EQ(p.err, std::string("tolvanex: ") + c.name + ": " + c.reason + "\n");
    }
    close(sock);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

// Opens the FIFO at `path` for writing once the run has opened it for reading (a run that
// never does is met by the deadline); -1 then.
int OpenFifoWriter(const std::string& path) {
    for (int tries = 0; tries < 2000; ++tries) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENXIO) return -1;
        usleep(5000);
    }
    return -1;
}

// A key never has to touch the disk: a FIFO, or a pipe named as /dev/stdin (as a shell's
// <(gpg -d key.txt.gpg) is one named /dev/fd/63), is read to its end and used as a file is.
// One that gives more than 64 KiB is refused, not cut; exactly 64 KiB is read.
TEST_F(KeyFile, KeysFromAPipe) {
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
    const std::string encrypted = CryptWhole(GeneratedTables(CountingKey()), iv, plain, false);
    const std::string done = "Encrypting a.txt\r\n" + FinalRowLine(plain.size()) + "Done.\r\n";

    ASSERT_EQ(mkfifo(Path("key.fifo").c_str(), 0600), 0);
    RunningProcess p = StartTolvanex({"key.fifo", "NO", "E", "a.txt"}, dir);
    const int writer = OpenFifoWriter(Path("key.fifo"));
    ASSERT_GE(writer, 0);
    const std::string text = Numbers(1, 32) + "\n";
    EXPECT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(writer);
    EXPECT_EQ(FinishProcessWithin(p, 20), 0) << p.err;
    EXPECT_EQ(p.out, TitleBoxBytes() + GenerationLines() + done);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), encrypted);

    struct Case {
        std::string text;
        bool read;
    };
    const std::string numbers = Numbers(1, 32);
    for (const Case& c : {Case{numbers + std::string(64 * 1024 - numbers.size(), ' '), true},
                          Case{numbers + std::string(64 * 1024 + 1 - numbers.size(), ' '), false}}) {
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex({"/dev/stdin", "NO", "E", "a.txt"}, dir, &c.text);
        EXPECT_EQ(r.status, c.read ? 0 : 1) << c.text.size();
        EXPECT_EQ(r.out, TitleBoxBytes() + (c.read ? GenerationLines() + done
                                                   : std::string("I can't find key file /dev/stdin\r\n")));
        EXPECT_EQ(r.err, c.read
                             ? std::string()
                             : std::string("tolvanex: /dev/stdin: a pipe that gives more than 65536 bytes is "
                                           "not read as a key file\n"));
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), c.read ? encrypted : plain);
    }
}

// The wait for a FIFO's key text is a wait like any other: a break ends it, and no file is
// touched.
TEST_F(KeyFile, ABreakEndsTheWaitForAFifo) {
    ASSERT_EQ(mkfifo(Path("key.fifo").c_str(), 0600), 0);
    for (const bool partly : {false, true}) {
        RunningProcess p = StartTolvanex({"key.fifo", "NO", "E", "a.txt"}, dir);
        const int writer = OpenFifoWriter(Path("key.fifo"));
        ASSERT_GE(writer, 0);
        if (partly) {
            EXPECT_EQ(write(writer, "1 2 3 ", 6), 6);
        }
        kill(p.pid, SIGINT);
        EXPECT_EQ(FinishProcessWithin(p, 10), 128 + SIGINT) << partly;  // ended by the signal
        EXPECT_EQ(p.out, TitleBoxBytes() + "^C\r\n");
        close(writer);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
    }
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

// A run that loads an internal key file uses its tables and the default vector. What the
// external key file named beside it would give instead is said on standard error: another
// key, another vector, no whole key, no file at all. The run still uses the loaded keys, a
// pipe beside it is read too, and the status stays.
TEST_F(KeyFile, AKeyFileBesideALoadedInternalKeyFileIsComparedWithIt) {
    const std::string tables = GeneratedTables(CountingKey());
    WriteFileBytes(Path("keys.bin"), tables, 0600);
    const std::string defaultVector = "84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84";
    const std::string uses = "; this run uses the internal keys in keys.bin";
    const std::string vectorLine =
        "tolvanex: warning: this run uses the default initialization vector, not the one in key.txt"
        " (an internal key file holds no vector)\n";
    const std::string otherKey = "tolvanex: warning: the key in key.txt is not the key of keys.bin" + uses +
                                 ", not the key in key.txt\n";
    const std::string noKey = "tolvanex: warning: key file key.txt holds no whole key" + uses + "\n";
    mkdir(Path("adir").c_str(), 0755);
    struct Case {
        std::string name;
        std::string text;  // of key.txt, or fed to /dev/stdin
        std::string err;
    };
    for (const Case& c :
         {Case{"key.txt", Numbers(1, 16) + "\n" + defaultVector, ""},
          Case{"key.txt", Numbers(1, 16) + "\n" + defaultVector + " 7 trailing words", ""},
          Case{"key.txt", Numbers(1, 32), vectorLine},
          Case{"key.txt", Numbers(1, 16), vectorLine},  // every component takes the 16th number
          Case{"key.txt", Numbers(2, 17) + " " + defaultVector, otherKey},
          Case{"key.txt", Numbers(2, 33), otherKey + vectorLine}, Case{"key.txt", Numbers(1, 15), noKey},
          Case{"key.txt", Numbers(1, 20) + " 12a", noKey}, Case{"key.txt", Numbers(1, 20) + " 300", noKey},
          Case{"/dev/stdin", Numbers(2, 17) + " " + defaultVector,
               "tolvanex: warning: the key in /dev/stdin is not the key of keys.bin" + uses +
                   ", not the key in /dev/stdin\n"},
          Case{"absent.txt", "",
               "tolvanex: warning: key file absent.txt: No such file or directory" + uses + "\n"},
          Case{"adir", "",
               "tolvanex: warning: key file adir: not a regular file (a directory)" + uses + "\n"}}) {
        if (c.name == "key.txt") WriteFileBytes(Path("key.txt"), c.text, 0600);
        WriteFileBytes(Path("a.txt"), plain);
        const bool piped = c.name == "/dev/stdin";
        const ProcessResult r =
            RunTolvanex({c.name, "keys.bin", "E", "a.txt"}, dir, piped ? &c.text : nullptr);
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        EXPECT_EQ(r.out, TitleBoxBytes() + "Internal keys read in from keys.bin\r\nEncrypting a.txt\r\n" +
                             FinalRowLine(plain.size()) + "Done.\r\n")
            << c.text;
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
    const std::string tables = GeneratedTables(CountingKey());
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
