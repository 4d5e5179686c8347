// The options before the key file, through the real binary: what they refuse, `--` and the
// form without options left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "process_run.h"
#include "support/pty_session.h"
#include "temp_dir_test.h"

namespace {

class Options : public KeyedDirTest {
  protected:
    // Every file in the folder with its bytes.
    std::map<std::string, std::string> Contents() const {
        std::map<std::string, std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            contents[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        return contents;
    }
};

TEST_F(Options, RefusalsComeBeforeAnythingIsOpenedWithTheUsageText) {
    const std::string plain = RandomBytes(40, 3);
    WriteFileBytes(Path("a.txt"), plain);
    const std::vector<std::vector<std::string>> refused = {
        {"-x", "keys.bin", "NO", "E", "a.txt"},  // unknown, whatever the count
        {"-x"},                                  // ... and alone
        {"--frobnicate", "keys.bin", "keys.bin", "E", "a.txt"},
        {"-qx", "keys.bin", "keys.bin", "E", "a.txt"},  // one unknown letter in a group
        {"--help", "extra"},
        {"-V", "keys.bin", "keys.bin", "E", "a.txt"},
        {"-q", "keys.bin", "NO", "E"},  // quiet needs a run without questions
        {"--check"},
        {"--check", "--dry-run", "a.txt"},
        {"--key=keys.bin", "keys.bin", "keys.bin", "E", "a.txt"},
        {"--check", "--key"},
    };
    for (const std::vector<std::string>& args : refused) {
        const ProcessResult r = RunTolvanex(args, dir);
        const std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        ASSERT_GT(r.err.size(), UsageText().size()) << shown;
        EXPECT_EQ(r.err.rfind("tolvanex: ", 0), 0u) << shown << ": " << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - UsageText().size()), UsageText()) << shown;
        EXPECT_EQ(DirectoryNames(dir), (std::vector<std::string>{"a.txt", "keys.bin"})) << shown;
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain) << shown;
    }
}

TEST_F(Options, DoubleDashLetsAKeyFileStartWithADash) {
    WriteFileBytes(Path("-k"), tables);
    const std::string plain = RandomBytes(100, 4);
    const std::vector<std::vector<std::string>> forms = {{"--", "-k", "-k", "E", "a.txt"},
                                                         {"./-k", "./-k", "E", "a.txt"}};
    for (const std::vector<std::string>& args : forms) {
        WriteFileBytes(Path("a.txt"), plain);
        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, Loaded(args[1]) + "Encrypting a.txt\r\n" + Rows(100) + "Done.\r\n");
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), Encrypted(plain)) << args[0];
    }
}

TEST_F(Options, ArgumentsAfterTheFirstThatIsNoOptionAreNeverOptions) {
    // The form without options, with a file spec that starts with a dash.
    const std::string plain = RandomBytes(33, 5);
    WriteFileBytes(Path("-q"), plain);
    const ProcessResult r = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "-q"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Loaded() + "Encrypting -q\r\n" + Rows(33) + "Done.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(Path("-q")), Encrypted(plain));
}

TEST_F(Options, OneToThreeArgumentsSayWhatTheDialogueLeavesUnused) {
    struct Case {
        std::vector<std::string> args;
        std::string notice;  // empty: no line
    };
    const std::string tail =
        " not used: the dialogue asks for everything; four or more arguments run "
        "without questions\n";
    const Case cases[] = {
        {{}, ""},
        {{"key.txt"}, "tolvanex: the argument \"key.txt\" is" + tail},
        {{"key.txt", "NO", "E"}, "tolvanex: the arguments \"key.txt\" \"NO\" \"E\" are" + tail},
        {{"--", "-k"}, "tolvanex: the argument \"-k\" is" + tail},
    };
    for (const Case& c : cases) {
        // Without a terminal the dialogue cannot start; the notice comes first all the same.
        const ProcessResult r = RunTolvanex(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.notice + "tolvanex: the dialogue needs a terminal", 0), 0u) << r.err;
        EXPECT_EQ(DirectoryNames(dir), std::vector<std::string>{"keys.bin"});
    }
}

// -q leaves out what only tells how the run goes (the loaded internal key file, the table
// generation, each file's line and count) and keeps skips, errors and the last line: each run
// is made twice from the same files, and the quiet one differs only in what its console shows.
TEST_F(Options, QuietRunsShowOnlySkipsErrorsAndTheirEnd) {
    const std::string keyText =
        " 12 200 $1F 7 99 $a0 3 45 250 0 17 $80 66 101 9 255\n"
        " 84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84\n";
    struct Case {
        std::vector<std::string> args;  // without the -q
        int status;
        std::string quietOut;
        bool rewritesA;  // a.txt is among the files rewritten
    };
    const Case cases[] = {
        // Loaded tables, a file rewritten, a key file skipped, a spec that matches nothing, and
        // a read-only file that ends the run with its report.
        {{"keys.bin", "keys.bin", "E", "a.txt", "keys.bin", "none*.zz", "ro.txt"},
         5,
         "Skipping keys.bin: it holds a key of this run.\r\nRuntime error 005 at 0002:0001.\r\n",
         true},
        // Tables generated and saved, a file of several MiB.
        {{"key.txt", "new.bin", "E", "a.txt", "big"}, 0, "Done.\r\n", true},
        {{"key.txt", "NO", "D", "none*.zz"}, 1, "No matching files found.\r\nDone.\r\n", false},
    };
    const std::string big = RandomBytes(9u << 20, 6);
    for (const Case& c : cases) {
        std::map<std::string, std::string> after[2];
        ProcessResult result[2];
        for (int quiet = 0; quiet < 2; ++quiet) {
            std::filesystem::remove(Path("new.bin"));
            WriteFileBytes(Path("key.txt"), keyText, 0600);
            WriteFileBytes(Path("a.txt"), "Meet me at the old mill at noon.\n");
            WriteFileBytes(Path("big"), big);
            WriteFileBytes(Path("ro.txt"), "read only", 0444);
            std::vector<std::string> args = c.args;
            if (quiet == 1) args.insert(args.begin(), "-q");
            result[quiet] = RunTolvanex(args, dir);
            after[quiet] = Contents();
        }
        const std::string shown = c.args[0] + " " + c.args[1] + " " + c.args[2];
        EXPECT_EQ(result[1].status, c.status) << shown << ": " << result[1].err;
        EXPECT_EQ(result[1].out, c.quietOut) << shown;
        EXPECT_EQ(result[0].status, c.status) << shown;
        EXPECT_NE(result[0].out, result[1].out) << shown;
        EXPECT_EQ(result[1].err, result[0].err) << shown;
        EXPECT_TRUE(after[1] == after[0]) << shown;
        EXPECT_EQ(after[1]["a.txt"] != "Meet me at the old mill at noon.\n", c.rewritesA) << shown;
    }
}

// On a terminal too: no clearing, no title box and no rows while a long file is rewritten.
TEST_F(Options, AQuietRunOnATerminalShowsOnlyItsLastLine) {
    WriteFileBytes(Path("big"), RandomBytes(24u << 20, 7));
    PtySession session;
    ASSERT_TRUE(StartPtySession(session, {TOLVANEX_BINARY, "-q", kKeyFileNotRead, "keys.bin", "E", "big"},
                                PtyOptions{25, 80, false, "", dir, "C.UTF-8", {}}));
    ASSERT_TRUE(WaitExit(session, 60000));
    EXPECT_EQ(WEXITSTATUS(session.waitStatus), 0);
    // The terminal's own output processing makes the line end's LF a CR LF.
    EXPECT_EQ(session.output, "Done.\r\r\n");
}

}  // namespace
