// The options before the key file, through the real binary: what they refuse, `--` and the
// form without options left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_run.h"
#include "temp_dir_test.h"

namespace {

class Options : public KeyedDirTest {};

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
    const ProcessResult r = RunTolvanex({"keys.bin", "keys.bin", "E", "-q"}, dir);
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

}  // namespace
