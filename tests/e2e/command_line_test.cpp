// The command-line run with an internal key file, end to end through the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "expected_cipher.h"
#include "pipeline/progress.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

// Runs the built program on files in the fixture's directory and compares its exit status, its two
// output streams and the bytes left behind with expected values. Expected console text is mostly
// assembled from Loaded, Rows and a closing "Done." line, and expected cipher bytes come from
// Encrypted, so no cipher samples are stored. The program rewrites files in place, so a test that
// reuses a name for a new case must write the file anew first. Runs that are refused or stop early
// are also checked for what they left unchanged.
class CommandLine : public KeyedDirTest {
  protected:
    ProcessResult Run(std::vector<std::string> args) { return RunTolvanex(args, dir); }
};

TEST_F(CommandLine, EncryptsFortyBytesShowingTheFinalRowOnceInALog) {
    const std::string plain = RandomBytes(40, 1);
    WriteFileBytes(Path("a.txt"), plain);
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Spelled out by hand, unlike the tests that use Rows, so this is where the exact form of a
    // row is pinned: a leading carriage return, the padded count and two trailing spaces.
    const std::string rows = "\r       40 bytes encrypted.  \r\n";
    EXPECT_EQ(r.out, Loaded("keys.bin") + "Encrypting a.txt\r\n" + rows + "Done.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), Encrypted(plain));
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, RoundTripsEveryLengthAroundBlockAndChunkEdges) {
    // The multiples of this value probe reads that end one byte short of an edge, on it and one
    // byte past it. The last length, 28 * chunk + 4097, is seven 4 MiB chunks plus one byte more
    // than a 4096-byte page.
    const std::size_t chunk = 1 << 20;
    // Encryption reads 1 MiB chunks, decryption 4 MiB ones in slices of 64 KiB and more
    // (on page boundaries), three chunks ahead.
    const std::size_t lengths[] = {0,
                                   1,
                                   15,
                                   16,
                                   17,
                                   4095,
                                   (64 << 10) - 1,
                                   3 * (64 << 10) + 7,
                                   chunk - 1,
                                   chunk,
                                   chunk + 1,
                                   3 * chunk + 5,
                                   4 * chunk - 1,
                                   4 * chunk,
                                   4 * chunk + 1,
                                   16 * chunk,
                                   28 * chunk + 4097};
    for (std::size_t length : lengths) {
        const std::string plain = RandomBytes(length, static_cast<unsigned>(length));
        WriteFileBytes(Path("f.bin"), plain);
        const ProcessResult enc = Run({kKeyFileNotRead, "keys.bin", "e", "f.bin"});
        // An ASSERT, because decrypting after a failed encryption would only add misleading
        // failures for the same length.
        ASSERT_EQ(enc.status, 0) << length;
        EXPECT_EQ(FirstDifference(enc.out, Loaded("keys.bin") + "Encrypting f.bin\r\n" + Rows(length, false) +
                                               "Done.\r\n"),
                  -1);
        const std::string cipher = ReadFileBytes(Path("f.bin"));
        // FirstDifference gives -1 for equal strings, so a mismatch is reported as a number and
        // not as megabytes of binary data.
        ASSERT_EQ(FirstDifference(cipher, Encrypted(plain)), -1) << length;
        // Works on the file the encryption just left, so the round trip uses the program's own
        // output.
        const ProcessResult dec = Run({kKeyFileNotRead, "keys.bin", "decrypt", "f.bin"});
        ASSERT_EQ(dec.status, 0) << length;
        EXPECT_EQ(FirstDifference(dec.out, Loaded("keys.bin") + "Decrypting f.bin\r\n" + Rows(length, true) +
                                               "Done.\r\n"),
                  -1);
        ASSERT_EQ(FirstDifference(ReadFileBytes(Path("f.bin")), plain), -1) << length;
    }
}

// A log of a large file stays small: each file gets its final row only, and every line
// reads exactly as it ends on a terminal.
TEST_F(CommandLine, ALogOfALargeFileStaysSmall) {
    const std::size_t length = std::size_t{64} << 20;
    const std::string plain = RandomBytes(length, 64);
    WriteFileBytes(Path("big"), plain);
    // The order matters: "D" decrypts what "E" left in the file, and the check after the loop
    // expects the plaintext back.
    for (const char* direction : {"E", "D"}) {
        const bool decrypting = direction[0] == 'D';
        const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", direction, "big"});
        ASSERT_EQ(r.status, 0) << r.err;
        // A ceiling of 64 KiB, 1/1024 of the file's size, that holds independently of what Rows
        // returns.
        EXPECT_LT(r.out.size(), std::size_t{64} << 10);
        EXPECT_EQ(r.out, Loaded("keys.bin") + (decrypting ? "Decrypting big\r\n" : "Encrypting big\r\n") +
                             Rows(length, decrypting) + "Done.\r\n");
        if (!decrypting) {
            // Only the first MiB is compared with a computed cipher. This relies on the cipher of
            // a prefix being the prefix of the whole cipher; the rest of the file is covered by
            // the decryption that follows.
            const std::string head = ReadFileBytes(Path("big")).substr(0, 1 << 20);
            EXPECT_EQ(FirstDifference(head, Encrypted(plain.substr(0, 1 << 20))), -1);
        }
    }
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("big")), plain), -1);
}

TEST_F(CommandLine, DirectionComesFromTheFirstCharacter) {
    const std::string plain = RandomBytes(33, 3);
    const std::string cipher = Encrypted(plain);
    struct Case {
        const char* arg;
        bool decrypting;
    };
    for (const Case& c : {Case{"d", true}, Case{"D", true}, Case{"decrypt", true}, Case{"E", false},
                          Case{"e", false}, Case{"encrypt", false}}) {
        // Each case starts from the opposite form of the same pair, so a direction read wrongly
        // cannot leave the expected bytes.
        WriteFileBytes(Path("f"), c.decrypting ? cipher : plain);
        const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", c.arg, "f"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFileBytes(Path("f")), c.decrypting ? plain : cipher) << c.arg;
    }
}

// Every file in the directory with its bytes, to show that a run touched nothing.
std::map<std::string, std::string> DirectoryContents(const std::string& dir) {
    // Keyed by file name, so two snapshots compare equal whatever order the directory iterator
    // returns. Subdirectories are not descended into, which suits the flat directory it is used
    // on.
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        contents[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return contents;
}

// A direction that is neither E nor D, most often an argument list shifted by a forgotten
// internal key file name: refused before any file is read, created or written.
TEST_F(CommandLine, ADirectionOtherThanEOrDIsRefusedBeforeAnythingHappens) {
    // The first argument names a file that exists here, so a refusal cannot be put down to a
    // missing one.
    WriteFileBytes(Path("key.txt"),
                   "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32");
    WriteFileBytes(Path("a.txt"), "first");
    WriteFileBytes(Path("b.txt"), "second");
    // Taken once and shared by all cases, so a file left by an earlier case also shows up in a
    // later comparison.
    const auto before = DirectoryContents(dir);
    struct Case {
        std::vector<std::string> args;
        const char* direction;
    };
    // The direction is args[2]. In the first case "D" has slid into the place of the internal key
    // file and "a.txt" into that of the direction, where its "a" is refused. "-d" fails on its
    // dash, as only the first character counts, and "" has no first character at all.
    const Case cases[] = {
        {{"key.txt", "D", "a.txt", "b.txt"}, "a.txt"},  // would create a key file D
        {{"key.txt", "keys.bin", "X", "a.txt"}, "X"},  {{"key.txt", "NO", "1", "a.txt"}, "1"},
        {{"key.txt", "keys.bin", "", "a.txt"}, ""},    {{"key.txt", "keys.bin", "-d", "a.txt"}, "-d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        // Nothing follows the title box, so the refusal comes before the internal key file is
        // reported as loaded.
        EXPECT_EQ(r.out, TitleBoxBytes());
        EXPECT_EQ(r.err, "tolvanex: the direction \"" + std::string(c.direction) +
                             "\" is neither E (encrypt) nor D (decrypt)\n" + UsageText());
        EXPECT_EQ(DirectoryContents(dir), before);
    }
}

TEST_F(CommandLine, ASpecificationThatMatchesNothingFailsTheRun) {
    WriteFileBytes(Path("f"), "found");
    struct Case {
        std::vector<std::string> args;
        std::string after;  // the console after the line of the loaded keys
        std::string err;
    };
    // A missing directory and an empty specification count as matching nothing, not as errors of
    // their own, and the message quotes the text as typed.
    const Case cases[] = {
        {{kKeyFileNotRead, "keys.bin", "E", "*.none"},
         "No matching files found.\r\nDone.\r\n",
         "tolvanex: no file matches \"*.none\"\n"},
        {{kKeyFileNotRead, "keys.bin", "E", "missingdir/*"},
         "No matching files found.\r\nDone.\r\n",
         "tolvanex: no file matches \"missingdir/*\"\n"},
        {{kKeyFileNotRead, "keys.bin", "E", ""},
         "No matching files found.\r\nDone.\r\n",
         "tolvanex: no file matches \"\"\n"},
        // The others are still processed; each one that matched nothing is named.
        {{kKeyFileNotRead, "keys.bin", "E", "x*", "f", "y?"},
         "Encrypting f\r\n" + Rows(5, false) + "Done.\r\n",
         "tolvanex: no file matches \"x*\"\ntolvanex: no file matches \"y?\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3]);
        WriteFileBytes(Path("f"), "found");
        const ProcessResult r = Run(c.args);
        // One unmatched specification is enough for status 1, even in the last case, where f is
        // encrypted.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Loaded("keys.bin") + c.after);
        EXPECT_EQ(r.err, c.err);
        // Only the last case has more than four arguments, and it is the only one that names f, so
        // only there must the file have changed.
        EXPECT_EQ(ReadFileBytes(Path("f")), c.args.size() > 4 ? Encrypted("found") : "found");
    }
}

TEST_F(CommandLine, InternalKeyFileSizes) {
    const std::string plain = RandomBytes(20, 5);
    struct Case {
        std::size_t size;
        bool loads;
    };
    for (const Case& c : {Case{0, false}, Case{40959, false}, Case{40960, true}, Case{40961, true}}) {
        std::string bytes = tables;
        // Cuts the key bytes to a shorter size or pads them with 0x5A. The 40961-byte file must
        // give the same cipher as the 40960-byte one, so the surplus byte has no effect.
        bytes.resize(c.size, '\x5A');
        WriteFileBytes(Path("Key File.bin"), bytes);
        WriteFileBytes(Path("f"), plain);
        const ProcessResult r = Run({kKeyFileNotRead, "Key File.bin", "E", "f"});
        EXPECT_EQ(r.status, c.loads ? 0 : 1);
        if (c.loads) {
            EXPECT_EQ(ReadFileBytes(Path("f")), Encrypted(plain)) << c.size;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, TitleBoxBytes() + "Key File.bin is not a valid internal key file name.\r\n");
            EXPECT_EQ(
                r.err,
                "tolvanex: Key File.bin: not a valid internal key file (40960 bytes could not be read)\n");
            EXPECT_EQ(ReadFileBytes(Path("f")), plain) << c.size;
            // A file that is too short, even an empty one, must not be filled up or replaced with
            // new keys.
            EXPECT_EQ(ReadFileBytes(Path("Key File.bin")), bytes) << c.size;
        }
    }
}

TEST_F(CommandLine, InternalKeyFileNameKeepsItsCase) {
    WriteFileBytes(Path("Keys.BIN"), tables);
    WriteFileBytes(Path("f"), "hello");
    const ProcessResult r = Run({kKeyFileNotRead, "Keys.BIN", "E", "f"});
    EXPECT_EQ(r.status, 0);
    // The printed name is the telling check: keys.bin holds the same tables, so a run that lowered
    // the case of the name would still produce the right cipher.
    EXPECT_EQ(r.out.substr(0, Loaded("Keys.BIN").size()), Loaded("Keys.BIN"));
    EXPECT_EQ(ReadFileBytes(Path("f")), Encrypted("hello"));
}

TEST_F(CommandLine, EverySpecificationIsProcessedInOrder) {
    std::vector<std::string> args{kKeyFileNotRead, "keys.bin", "E"};
    std::string expected = Loaded("keys.bin");
    for (int i = 0; i < 20; ++i) {
        // Counting from 100 to 119 keeps the names equally long. The arguments and the expected
        // text grow in the same loop, which ties the output to the order of the arguments.
        const std::string name = "f" + std::to_string(100 + i);
        WriteFileBytes(Path(name), "same content");
        args.push_back(name);
        expected += "Encrypting " + name + "\r\n" + Rows(12, false);
    }
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.out, expected + "Done.\r\n");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ReadFileBytes(Path("f" + std::to_string(100 + i))), Encrypted("same content"));
}

TEST_F(CommandLine, WildcardsMatchRegularFilesInByteOrderWithTheTypedPrefix) {
    mkdir(Path("sub").c_str(), 0755);
    for (const char* name : {"sub/LETTERB.TXT", "sub/LETTERA.TXT", "sub/.LETTERH.TXT", "sub/letterc.txt"})
        WriteFileBytes(Path(name), "x");
    // This directory and the FIFO, link and socket below all have names that fit LETTER?.TXT, so
    // only their type can keep them out.
    mkdir(Path("sub/LETTERD.TXT").c_str(), 0755);
    mkfifo(Path("sub/LETTERF.TXT").c_str(), 0644);
    ASSERT_EQ(symlink("LETTERA.TXT", Path("sub/LETTERL.TXT").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("sub/LETTERS.TXT").c_str());
    // Binding creates the socket's entry in the directory, and that entry stays after the
    // descriptor is closed.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "sub/LETTER?.TXT", "sub/.*"});
    close(sock);
    EXPECT_EQ(r.status, 0) << r.err;
    // Sorting applies within one specification, not across them: "." (0x2E) sorts before "L"
    // (0x4C), yet .LETTERH.TXT comes last because its pattern was typed second. The lower-case
    // letterc.txt matches neither pattern.
    EXPECT_EQ(r.out, Loaded("keys.bin") + "Encrypting sub/LETTERA.TXT\r\n" + Rows(1, false) +
                         "Encrypting sub/LETTERB.TXT\r\n" + Rows(1, false) +
                         "Encrypting sub/.LETTERH.TXT\r\n" + Rows(1, false) + "Done.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("sub/letterc.txt")), "x");
}

TEST_F(CommandLine, TheSameFileMatchedTwiceIsProcessedTwice) {
    WriteFileBytes(Path("twice"), "abcdefghijklmnopqrstuvwxyz");
    // Both specifications lead to the same file and duplicates are not merged, so the second pass
    // encrypts the cipher of the first.
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "twice", "tw*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFileBytes(Path("twice")), Encrypted(Encrypted("abcdefghijklmnopqrstuvwxyz")));
}

TEST_F(CommandLine, UnusualNamesWork) {
    // Read as a pattern, a[1].txt would stand for a1.txt, which does not exist here, so its
    // success shows that brackets are taken literally. The leading dash must not be taken for an
    // option either.
    const std::vector<std::string> names = {"-x leading dash", "a[1].txt", "\xc3\xbc ber.txt", "tab\there"};
    std::vector<std::string> args{kKeyFileNotRead, "keys.bin", "E"};
    for (const std::string& n : names) {
        WriteFileBytes(Path(n), n);
        args.push_back(n);
    }
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& n : names) EXPECT_EQ(ReadFileBytes(Path(n)), Encrypted(n)) << n;
    EXPECT_NE(r.out.find("Encrypting a[1].txt\r\n"), std::string::npos);
}

TEST_F(CommandLine, TheRunsOwnKeyFileIsNeverRewritten) {
    WriteFileBytes(Path("data"), "payload");
    ASSERT_EQ(symlink("keys.bin", Path("alias").c_str()), 0);
    // The key file is opened as "alias" but matched as hardlink.bin and keys.bin, so comparing
    // names would miss both. The hard link is the same file under another name, and rewriting it
    // would destroy the keys.
    ASSERT_EQ(link(Path("keys.bin").c_str(), Path("hardlink.bin").c_str()), 0);
    const ProcessResult r = Run({kKeyFileNotRead, "alias", "E", "*"});
    EXPECT_EQ(r.status, 1);
    // The link the wildcard passed over is counted at the end.
    EXPECT_EQ(r.err,
              "tolvanex: skipped hardlink.bin: it holds a key of this run\n"
              "tolvanex: skipped keys.bin: it holds a key of this run\n"
              "tolvanex: warning: left alone: 1 symbolic link\n");
    EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
    EXPECT_NE(r.out.find("Skipping hardlink.bin: it holds a key of this run.\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Skipping keys.bin: it holds a key of this run.\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Path("data")), Encrypted("payload"));
}

TEST_F(CommandLine, ReadOnlyMatchStopsTheRunAfterTheFilesBeforeIt) {
    mkdir(Path("ro").c_str(), 0755);
    WriteFileBytes(Path("ro/a.txt"), "first file");
    WriteFileBytes(Path("ro/b.txt"), "read only", 0444);
    WriteFileBytes(Path("ro/c.txt"), "never reached");
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "ro/*.txt"});
    EXPECT_EQ(r.status, 5);
    // The failing file gets no "Encrypting" line and the run no "Done.", so the error comes before
    // b.txt is announced. The exit status equals the number of the runtime error.
    EXPECT_EQ(r.out, Loaded("keys.bin") + "Encrypting ro/a.txt\r\n" + Rows(10, false) +
                         "Runtime error 005 at 0002:0001.\r\n");
    EXPECT_EQ(r.err, "tolvanex: ro/b.txt: Permission denied\n");
    EXPECT_EQ(ReadFileBytes(Path("ro/a.txt")), Encrypted("first file"));
    EXPECT_EQ(ReadFileBytes(Path("ro/b.txt")), "read only");
    // c.txt sorts after the failing file, so its old content shows that the run stops there and
    // does not skip ahead.
    EXPECT_EQ(ReadFileBytes(Path("ro/c.txt")), "never reached");
}

TEST_F(CommandLine, DeviceNodesAreNeverOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    mkdir(Path("dev").c_str(), 0755);
    // Reading a zero device never reaches an end of file, so a run that took it for an ordinary
    // file would not finish by itself.
    ASSERT_EQ(mknod(Path("dev/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "dev/*", "/dev/*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Loaded("keys.bin") + "No matching files found.\r\nDone.\r\n");
    // What the wildcards passed over is counted, the devices among it (how many /dev holds
    // depends on the system).
    const std::string matchedNothing =
        "tolvanex: no file matches \"dev/*\"\ntolvanex: no file matches \"/dev/*\"\n";
    EXPECT_EQ(r.err.substr(0, matchedNothing.size()), matchedNothing);
    // The check above does not stop the test, and substr throws when its start lies past the end,
    // so std::min keeps a short error text from ending the test with an exception.
    const std::string counts = r.err.substr(std::min(matchedNothing.size(), r.err.size()));
    // With a start of 0, rfind can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(counts.rfind("tolvanex: warning: left alone: ", 0), 0u) << counts;
    EXPECT_NE(counts.find(" devices"), std::string::npos) << counts;
    // Exactly one newline means both wildcards share a single warning line.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), '\n'), 1) << counts;
}

TEST_F(CommandLine, OverlongSpecificationIsRefusedBeforeAnythingHappens) {
    WriteFileBytes(Path("f"), "untouched");
    // The valid f stands before the overlong name, so finding it untouched shows that the lengths
    // of all specifications are checked before the first file is processed.
    const ProcessResult r = Run({kKeyFileNotRead, "keys.bin", "E", "f", std::string(5000, 'a')});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, TitleBoxBytes() + "Runtime error 003 at 0002:0009.\r\n");
    EXPECT_EQ(r.err, "tolvanex: file specification: File name too long\n");
    EXPECT_EQ(ReadFileBytes(Path("f")), "untouched");
}

}  // namespace
