// The dialogue, driven through a real pseudo-terminal: every prompt is waited for before
// the keys are typed, and the files and the terminal's mode are checked afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "dialogue_prompts.h"
#include "expected_cipher.h"
#include "process_run.h"
#include "support/pty_session.h"
#include "temp_dir_test.h"

namespace {

constexpr const char* kF1 = "\x1bOP";

// The key 1, 2, ... 16 as typed (byte 15 first); CountingKey() as stored.
const char* kKeyLine = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";

using Step = PtyStep;

class Dialogue : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes(Path("a.txt"), plain);
    }

    // Runs the dialogue through `steps`; returns the exit status (-1 on a missing prompt).
    int Run(const std::vector<Step>& steps, PtyOptions options = {}) {
        options.workingDirectory = dir;
        std::string missing;
        const int status = WalkPtySession(session, {TOLVANEX_BINARY}, options, steps, missing);
        if (!missing.empty()) ADD_FAILURE() << "no prompt \"" << missing << "\" in:\n" << session.output;
        if (status < 0) return status;
        const termios now = PtyMode(session);
        EXPECT_EQ(now.c_lflag, session.initialMode.c_lflag);
        EXPECT_EQ(now.c_iflag, session.initialMode.c_iflag);
        return status;
    }

    // Help, direction, one specification, the key-source key.
    std::vector<Step> Opening(const std::string& direction, const std::string& source) {
        const bool decrypting = direction == "d" || direction == "D";
        return {{kPressKey, "x"},
                {kDirection, direction},
                {decrypting ? kDecryptSpec : kEncryptSpec, "a.txt\r"},
                {decrypting ? kDecryptSpec : kEncryptSpec, "\r"},
                {kSource, source}};
    }

    std::string plain = "The quick brown fox jumps over the lazy dog.";
    PtySession session;
};

TEST_F(Dialogue, TypedKeyWithDefaultVectorAndNoFile) {
    auto steps = Opening("e", "1");
    steps.push_back({kArrow, std::string(kKeyLine) + "\r"});
    steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
    steps.push_back({kVector, "n"});
    steps.push_back({kOffer, "n"});
    EXPECT_EQ(Run(steps), 0);
    EXPECT_NE(session.output.find("No.\r\nUsing default initialization vector:\r\n"
                                  "84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84 \r\n\r\n"),
              std::string::npos);
    EXPECT_NE(session.output.find("No.\r\nGenerating internal keys . . .\r\n"), std::string::npos);
    EXPECT_NE(session.output.find("\x1b[3J"), std::string::npos);  // the typed key leaves the scrollback
    EXPECT_EQ(ReadFileBytes(Path("a.txt")),
              CryptWhole(GeneratedTables(CountingKey()), DefaultVector(), plain, false));
    EXPECT_NE(session.output.find("Encrypting a.txt\r\n"), std::string::npos);
    EXPECT_NE(session.output.find("Done.\r\n"), std::string::npos);
}

TEST_F(Dialogue, TypedKeyAndVectorOnOneLineSavedUnderAskedName) {
    // Thirty-two numbers on the key line: the vector comes from the 17th to the 32nd.
    // The copies are typed on lines of their own; the vector still comes from the key line.
    const std::string vectorLine = "255 $FE 253 252 251 250 249 248 247 246 245 244 243 242 241 256";
    auto steps = Opening("E", "1");
    steps.push_back({kArrow, std::string(kKeyLine) + " " + vectorLine + "\r"});
    steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
    steps.push_back({kVector, "y"});
    steps.push_back({kConfirmVector, vectorLine + " ignored\r"});
    steps.push_back({kOffer, "y"});
    steps.push_back({kMakeName, "\r"});  // asked again while empty
    steps.push_back({kMakeName, "saved.bin\r"});
    EXPECT_EQ(Run(steps), 0);
    InitVector iv;
    const int typed[16] = {255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 0};
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(15 - i)] = static_cast<std::uint8_t>(typed[i]);
    const std::string tables = GeneratedTables(CountingKey());
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, iv, plain, false));
    EXPECT_EQ(ReadFileBytes(Path("saved.bin")), tables);
    struct stat st {};
    ASSERT_EQ(stat(Path("saved.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(session.output.find("Saving internal keys in saved.bin\r\n"), std::string::npos);
}

// The rest of the line is the name, trimmed of the blanks around it; blanks alone are no name.
TEST_F(Dialogue, TextAfterTheSixteenthNumberNamesTheFileToMake) {
    const std::string tables = GeneratedTables(CountingKey());
    for (bool named : {true, false}) {
        WriteFileBytes(Path("a.txt"), plain);
        auto steps = Opening("e", "1");
        steps.push_back({kArrow, std::string(kKeyLine) + (named ? "  my keys  \r" : "   \r")});
        steps.push_back({kConfirmKey, std::string(kKeyLine) + " other\r"});  // the copy's rest names nothing
        steps.push_back({kVector, "\x1b"});                                  // ESC counts as no here
        steps.push_back({kOffer, "y"});
        if (!named) steps.push_back({kMakeName, "asked\r"});
        EXPECT_EQ(Run(steps), 0);
        EXPECT_EQ(session.output.find(kMakeName) != std::string::npos, !named);
        EXPECT_EQ(ReadFileBytes(Path(named ? "my keys" : "asked")), tables) << named;
        EXPECT_EQ(access(Path("  my keys  ").c_str(), F_OK), -1);
        EXPECT_EQ(access(Path("   ").c_str(), F_OK), -1);
        EXPECT_EQ(access(Path(" other").c_str(), F_OK), -1);
        session.~PtySession();
        new (&session) PtySession;
    }
}

// A key press that the terminal sends as several bytes answers one question, not the next
// one too: after each at the first prompt, D still reaches the direction question.
TEST_F(Dialogue, OneKeyPressIsOneKey) {
    for (const char* press : {"\xc3\xa9", "\xe2\x82\xac", "\x1bx", "\x1b[99~", "\x1b[1;5E", "\x1bOZ"}) {
        const std::vector<Step> steps = {
            {kPressKey, press}, {kDirection, "d"}, {kDecryptSpec, "\r"}, {kSource, "\x1b"}};
        EXPECT_EQ(Run(steps), 0) << testing::PrintToString(std::string(press));
        EXPECT_NE(session.output.find(std::string(kDirection) + "Decrypt\r\n"), std::string::npos)
            << testing::PrintToString(std::string(press)) << session.output;
        EXPECT_EQ(session.output.find("Encrypt\r\n"), std::string::npos);
        session.~PtySession();
        new (&session) PtySession;
    }
}

// An empty name at the prompts for a key file to read is asked again, instead of reading
// standard input (this very terminal); a whole UTF-8 character goes with one Backspace.
TEST_F(Dialogue, EmptyKeyFileNamesAreAskedAgain) {
    const std::string tables = RandomBytes(40960, 5);
    WriteFileBytes(Path("keys.bin"), tables);
    WriteFileBytes(Path("key.txt"), std::string(kKeyLine) + "\n" + kKeyLine + "\n");
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 - i);
    for (bool external : {false, true}) {
        WriteFileBytes(Path("a.txt"), plain);
        auto steps = Opening("e", external ? "2" : "3");
        const char* prompt = external ? kExternalName : kInternalName;
        steps.push_back({prompt, "\r"});
        steps.push_back({prompt, "\r"});
        steps.push_back({prompt, external ? "key\xc3\xa9\x7f.txt\r" : "keys\xe2\x82\xac\x7f.bin\r"});
        if (external) steps.push_back({kCreate, "n"});
        EXPECT_EQ(Run(steps), 0) << external;
        const std::string expected = external ? CryptWhole(GeneratedTables(CountingKey()), iv, plain, false)
                                              : CryptWhole(tables, DefaultVector(), plain, false);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), expected) << external << session.output;
        EXPECT_NE(session.output.find(external ? "Generating internal keys"
                                               : "Internal keys read in from keys.bin\r\n"),
                  std::string::npos)
            << session.output;
        session.~PtySession();
        new (&session) PtySession;
    }
}

TEST_F(Dialogue, ExternalKeyFileWithAndWithoutInternalFile) {
    WriteFileBytes(Path("key.txt"), std::string(kKeyLine) + "\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 - i);
    const std::string tables = GeneratedTables(CountingKey());
    for (bool save : {false, true}) {
        WriteFileBytes(Path("a.txt"), plain);
        auto steps = Opening("e", save ? "e" : "2");
        steps.push_back({kExternalName, "key.txt\r"});
        steps.push_back({kCreate, save ? "y" : "N"});
        if (save) steps.push_back({kInternalName, "int.bin\r"});
        EXPECT_EQ(Run(steps), 0);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, iv, plain, false)) << save;
        EXPECT_EQ(access(Path("int.bin").c_str(), F_OK) == 0, save);
        session.~PtySession();
        new (&session) PtySession;
    }
}

TEST_F(Dialogue, InternalKeyFileUsesTheDefaultVector) {
    const std::string tables = RandomBytes(40960, 3);
    WriteFileBytes(Path("keys.bin"), tables);
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    WriteFileBytes(Path("a.txt"), cipher);
    auto steps = Opening("D", "I");
    steps.push_back({kInternalName, "keys.bin\r"});
    EXPECT_EQ(Run(steps), 0);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
    EXPECT_NE(session.output.find("Internal keys read in from keys.bin\r\n"), std::string::npos);
    EXPECT_EQ(session.output.find(kVector), std::string::npos);
}

// The run ends with its line, the reason (standard error is the terminal here) and a
// failing status.
TEST_F(Dialogue, InternalKeyFileProblemsFailTheRun) {
    WriteFileBytes(Path("short.bin"), std::string(40959, 'k'));
    struct Case {
        const char* name;
        const char* line;
        const char* reason;
    };
    for (const Case& c :
         {Case{"missing.bin", "I can't find missing.bin\r\n",
               "tolvanex: internal key file missing.bin cannot be opened\r\n"},
          Case{"short.bin", "short.bin is not a valid internal key file name.\r\n",
               "tolvanex: short.bin: not a valid internal key file (40960 bytes could not be read)\r\n"}}) {
        auto steps = Opening("e", "i");
        steps.push_back({kInternalName, std::string(c.name) + "\r"});
        EXPECT_EQ(Run(steps), 1);
        EXPECT_NE(session.output.find(c.line), std::string::npos) << session.output;
        EXPECT_NE(session.output.find(c.reason), std::string::npos) << session.output;
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
        session.~PtySession();
        new (&session) PtySession;
    }
}

// One to three arguments are not used by the dialogue: the line that says so stands at the
// top of the first question's page, after the screen clears that would take it away.
TEST_F(Dialogue, UnusedArgumentsAreSaidWhereTheyStayInView) {
    PtyOptions options;
    options.workingDirectory = dir;
    std::string missing;
    const int status = WalkPtySession(session, {TOLVANEX_BINARY, "key.txt", "NO"}, options,
                                      {{kPressKey, "x"}, {kDirection, "\x1b"}}, missing);
    ASSERT_EQ(missing, "") << session.output;
    EXPECT_EQ(status, 0);
    const std::string notice =
        "tolvanex: the arguments \"key.txt\" \"NO\" are not used: the dialogue asks for "
        "everything; four or more arguments run without questions\r\n";
    const std::size_t at = session.output.find(notice);
    ASSERT_NE(at, std::string::npos) << session.output;
    EXPECT_GT(at, session.output.rfind("\x1b[2J"));  // no clear after it
    EXPECT_LT(at, session.output.find("This program encrypts and decrypts in place."));
    EXPECT_EQ(session.output.find(notice, at + 1), std::string::npos);  // once
}

TEST_F(Dialogue, EscapeAndZeroKeysEndTheRunWhereTheyShould) {
    const std::vector<std::vector<Step>> ends = {
        {{kPressKey, "\x1b"}, {kDirection, "\x1b"}},  // ESC at the first prompt goes on
        [&] {
            auto s = Opening("e", "\x1b");
            return s;
        }(),
        [&] {
            auto s = Opening("e", "e");
            s.push_back({kExternalName, "k.txt\r"});
            s.push_back({kCreate, kF1});
            s.push_back({"\a", "\x1b"});  // a function key answers nothing
            return s;
        }(),
        [&] {
            auto s = Opening("e", "e");
            s.push_back({kExternalName, "k.txt\r"});
            s.push_back({kCreate, "\x1b"});
            return s;
        }(),
        [&] {
            auto s = Opening("e", "1");
            s.push_back({kArrow, std::string(kKeyLine) + "\r"});
            s.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
            s.push_back({kVector, "n"});
            s.push_back({kOffer, "\x1b"});
            return s;
        }(),
    };
    for (const auto& steps : ends) {
        EXPECT_EQ(Run(steps), 0);
        EXPECT_EQ(session.output.find("Done."), std::string::npos);
        // The prompt's row is ended, so that the shell's prompt starts on a line of its own.
        const std::string end = steps.back().waitFor + "\r\n";
        EXPECT_TRUE(session.output.ends_with(end)) << session.output.substr(session.output.size() - 80);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
        session.~PtySession();
        new (&session) PtySession;
    }
}

TEST_F(Dialogue, SixteenSpecificationsEndTheListWithoutASeventeenthPrompt) {
    std::vector<Step> steps{{kPressKey, " "}, {kDirection, "e"}};
    for (int i = 0; i < 16; ++i) steps.push_back({kEncryptSpec, "f" + std::to_string(i) + "\r"});
    steps.push_back({"Do you want to:", ""});
    steps.push_back({kSource, "\x1b"});
    EXPECT_EQ(Run(steps), 0);
    std::size_t prompts = 0;
    for (std::size_t at = session.output.find(kEncryptSpec); at != std::string::npos;
         at = session.output.find(kEncryptSpec, at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 16u);
}

TEST_F(Dialogue, MalformedTypedNumberIsARunTimeError) {
    auto steps = Opening("e", "1");
    steps.push_back({kArrow, "1 2 12x\r"});
    EXPECT_EQ(Run(steps), 106);
    EXPECT_NE(session.output.find("Runtime error 106 at 0005:0001.\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(Dialogue, CtrlCAtAPromptEndsTheRunByItsSignal) {
    auto steps = Opening("e", "1");
    steps.push_back({kArrow, "1 2 3"});
    steps.push_back({"3", "\x03"});
    Run(steps);
    EXPECT_TRUE(WIFSIGNALED(session.waitStatus) && WTERMSIG(session.waitStatus) == SIGINT)
        << session.waitStatus;
    EXPECT_EQ(session.output.substr(session.output.size() - 4), "^C\r\n");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
}

TEST_F(Dialogue, StandardStreamsAreLeftAlone) {
    PtyOptions options;
    options.stdinFromDevNull = true;
    options.stdoutPath = Path("stdout.txt");
    auto steps = Opening("e", "1");
    steps.push_back({kArrow, std::string(kKeyLine) + "\r"});
    steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
    steps.push_back({kVector, "n"});
    steps.push_back({kOffer, "n"});
    EXPECT_EQ(Run(steps, options), 0);
    EXPECT_EQ(ReadFileBytes(Path("stdout.txt")), "");
    EXPECT_EQ(ReadFileBytes(Path("a.txt")),
              CryptWhole(GeneratedTables(CountingKey()), DefaultVector(), plain, false));
}

TEST(DialogueWithoutTerminal, SaysSoAndTouchesNothing) {
    const std::string dir = MakeTempDir();
    WriteFileBytes(dir + "/a.txt", "data");
    const ProcessResult r = RunTolvanex({"a", "b", "c"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), "data");
    RemoveTree(dir);
}

}  // namespace

namespace {

// Breaks in the dialogue: at a prompt, and while a file is rewritten on the terminal.
TEST_F(Dialogue, EveryBreakSignalAtAPromptEndsTheRunByThatSignal) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
        if (!StartPtySession(session, {TOLVANEX_BINARY}, PtyOptions{25, 80, false, "", dir, "C.UTF-8", {}}))
            FAIL();
        ASSERT_TRUE(WaitFor(session, kPressKey));
        kill(session.pid, sig);
        ASSERT_TRUE(WaitExit(session));
        EXPECT_TRUE(WIFSIGNALED(session.waitStatus)) << sig;
        EXPECT_EQ(WTERMSIG(session.waitStatus), sig);
        EXPECT_FALSE(WCOREDUMP(session.waitStatus)) << sig;
        EXPECT_EQ(session.output.substr(session.output.size() - 4), "^C\r\n");
        EXPECT_EQ(PtyMode(session).c_lflag, session.initialMode.c_lflag);
        session.~PtySession();
        new (&session) PtySession;
    }
}

// A dialogue stopped from outside (kill -TSTP) under a shell's job control gives the
// terminal back in its own mode and, continued in the foreground (fg), comes back in raw
// mode with the row it asks on drawn again: a single key answers without Enter and is not
// echoed, and a line typed in part goes on where it stood.
TEST_F(Dialogue, AStopFromOutsideComesBackInRawMode) {
    PtyOptions options;
    options.workingDirectory = dir;
    ASSERT_TRUE(StartPtySession(session, {JOB_SHELL_BINARY, TOLVANEX_BINARY}, options));
    ASSERT_TRUE(WaitFor(session, "[job "));
    const pid_t job = std::atoi(session.output.c_str() + session.matchEnd);
    ASSERT_GT(job, 0);
    // Stops the job at `prompt` (shown, and `typed` echoed behind it) and brings it back.
    auto stopAndContinue = [&](const std::string& prompt, const std::string& typed) {
        ASSERT_TRUE(WaitFor(session, typed.empty() ? prompt : typed)) << session.output;
        kill(job, SIGTSTP);
        ASSERT_TRUE(WaitFor(session, "[stopped cooked]")) << session.output;
        SendToPty(session, "fg\r");
        ASSERT_TRUE(WaitFor(session, "\r" + prompt + typed)) << session.output;
    };
    stopAndContinue(kPressKey, "");
    const std::size_t redrawn = session.matchEnd;
    SendToPty(session, "x");
    ASSERT_TRUE(WaitFor(session, kDirection)) << session.output;
    EXPECT_NE(session.output.substr(redrawn, 1), "x");  // no echo
    SendToPty(session, "e");
    ASSERT_TRUE(WaitFor(session, kEncryptSpec)) << session.output;
    SendToPty(session, "a.t");
    stopAndContinue(kEncryptSpec, "a.t");
    const std::vector<Step> rest = {{"", "xt\r"},
                                    {kEncryptSpec, "\r"},
                                    {kSource, "1"},
                                    {kArrow, std::string(kKeyLine) + "\r"},
                                    {kConfirmKey, std::string(kKeyLine) + "\r"},
                                    {kVector, "n"},
                                    {kOffer, "n"}};
    for (const Step& step : rest) {
        ASSERT_TRUE(WaitFor(session, step.waitFor)) << session.output;
        SendToPty(session, step.send);
    }
    const bool ended = WaitExit(session, 20000);
    if (!ended) kill(-job, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(session.waitStatus) && WEXITSTATUS(session.waitStatus) == 0) << session.output;
    EXPECT_EQ(PtyMode(session).c_lflag, session.initialMode.c_lflag);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")),
              CryptWhole(GeneratedTables(CountingKey()), DefaultVector(), plain, false));
}

TEST_F(Dialogue, BreaksWhileAFileIsRewrittenOnTheTerminal) {
    const std::string tables = RandomBytes(40960, 11);
    WriteFileBytes(Path("keys.bin"), tables);
    const std::string big = RandomBytes(48 << 20, 12);
    const std::string cipher = CryptWhole(tables, DefaultVector(), big, false);
    for (int breaks : {1, 2}) {
        WriteFileBytes(Path("big"), big);
        WriteFileBytes(Path("next"), "second");
        std::vector<Step> steps{
            {kPressKey, "x"},     {kDirection, "e"}, {kEncryptSpec, "big\r"},       {kEncryptSpec, "next\r"},
            {kEncryptSpec, "\r"}, {kSource, "i"},    {kInternalName, "keys.bin\r"}, {"bytes encrypted.", ""}};
        if (!StartPtySession(session, {TOLVANEX_BINARY}, PtyOptions{25, 80, false, "", dir, "C.UTF-8", {}}))
            FAIL();
        for (const Step& step : steps) {
            ASSERT_TRUE(WaitFor(session, step.waitFor)) << session.output;
            SendToPty(session, step.send);
        }
        for (int i = 0; i < breaks; ++i) {
            // The second signal waits until the program has run since the first.
            if (i > 0) {
                ASSERT_TRUE(WaitForFreshOutput(session));
            }
            kill(session.pid, SIGINT);
        }
        ASSERT_TRUE(WaitExit(session, 30000));
        EXPECT_TRUE(WIFSIGNALED(session.waitStatus) && WTERMSIG(session.waitStatus) == SIGINT)
            << session.waitStatus;
        EXPECT_EQ(PtyMode(session).c_lflag, session.initialMode.c_lflag);
        const std::string& out = session.output;
        ASSERT_EQ(out.substr(out.size() - 4), "^C\r\n");
        EXPECT_EQ(ReadFileBytes(Path("next")), "second");
        const std::string now = ReadFileBytes(Path("big"));
        if (breaks == 1) {
            EXPECT_EQ(FirstDifference(now, cipher), -1);
        } else {
            // The terminal shows the exact count in the row the "^C" follows.
            const std::size_t rowStart = out.rfind('\r', out.size() - 5);
            const auto count = static_cast<std::size_t>(std::atoll(out.substr(rowStart + 1, 12).c_str()));
            EXPECT_EQ(count % 16, 0u);
            EXPECT_EQ(FirstDifference(now.substr(0, count), cipher.substr(0, count)), -1);
            EXPECT_EQ(FirstDifference(now.substr(count), big.substr(count)), -1);
        }
        session.~PtySession();
        new (&session) PtySession;
    }
}

}  // namespace

namespace {

// A name full of controls cannot drive the terminal, on the console or on standard error;
// off a terminal the bytes stay exact.
TEST(ConsoleNames, ControlCharactersAreShownEscapedOnATerminalOnly) {
    const std::string dir = MakeTempDir();
    const std::string name = "a\x1b[2Jb\nc\x07.txt";
    const std::string none = "z\x1b]0;x\x07*";  // matches nothing
    WriteFileBytes(dir + "/" + name, "data");
    WriteFileBytes(dir + "/keys.bin", RandomBytes(40960, 1));
    PtySession session;
    ASSERT_TRUE(StartPtySession(session, {TOLVANEX_BINARY, kKeyFileNotRead, "keys.bin", "E", "a*", none},
                                PtyOptions{25, 80, false, "", dir, "C.UTF-8", {}}));
    ASSERT_TRUE(WaitExit(session));
    EXPECT_NE(session.output.find("Encrypting a^[[2Jb^Jc^G.txt\r"), std::string::npos) << session.output;
    EXPECT_EQ(session.output.find(name), std::string::npos);
    EXPECT_NE(session.output.find("tolvanex: no file matches \"z^[]0;x^G*\"\r\r\n"), std::string::npos);
    EXPECT_EQ(session.output.find(none), std::string::npos);

    WriteFileBytes(dir + "/" + name, "data");
    const ProcessResult piped = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "a*", none}, dir);
    EXPECT_NE(piped.out.find("Encrypting " + name + "\r\n"), std::string::npos);
    EXPECT_EQ(piped.err, "tolvanex: no file matches \"" + none + "\"\n");
    RemoveTree(dir);
}

}  // namespace
