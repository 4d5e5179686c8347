// The terminal layer end to end on a real pseudo-terminal, through the tty_echo helper.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/pty_session.h"

namespace {

bool Start(PtySession& session, std::vector<std::string> steps, const PtyOptions& options = {}) {
    steps.insert(steps.begin(), TTY_ECHO_BINARY);
    return StartPtySession(session, steps, options);
}

void ExpectRestored(const PtySession& session) {
    const termios now = PtyMode(session);
    EXPECT_TRUE(now.c_lflag & ECHO);
    EXPECT_TRUE(now.c_lflag & ICANON);
    EXPECT_EQ(now.c_lflag, session.initialMode.c_lflag);
    EXPECT_EQ(now.c_iflag, session.initialMode.c_iflag);
    EXPECT_EQ(now.c_oflag, session.initialMode.c_oflag);
    EXPECT_EQ(now.c_cc[VSUSP], session.initialMode.c_cc[VSUSP]);
    EXPECT_EQ(now.c_cc[VQUIT], session.initialMode.c_cc[VQUIT]);
}

void ExpectCleanExit(PtySession& session) {
    ASSERT_TRUE(WaitExit(session)) << session.output;
    EXPECT_TRUE(WIFEXITED(session.waitStatus));
    EXPECT_EQ(WEXITSTATUS(session.waitStatus), 0) << session.output;
}

TEST(TerminalPty, RawModeKeysAndLine) {
    PtySession s;
    PtyOptions options;
    options.rows = 25;
    options.cols = 80;
    ASSERT_TRUE(Start(s, {"raw", "k", "k", "k", "k", "k", "k", "k", "k", "k", "l"}, options));
    ASSERT_TRUE(WaitFor(s, "READY\r\n")) << s.output;

    winsize size{};
    ASSERT_EQ(ioctl(s.slave, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_row, 25);
    EXPECT_EQ(size.ws_col, 80);

    const termios raw = PtyMode(s);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & IXON);
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    EXPECT_TRUE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);

    ASSERT_TRUE(SendToPty(s, "a"));
    ASSERT_TRUE(WaitFor(s, "[k 97]\r\n")) << s.output;
    EXPECT_NE(s.output.find("READY\r\n[k 97]"), std::string::npos) << "key was echoed";
    ASSERT_TRUE(SendToPty(s, "\x1b[A"));
    ASSERT_TRUE(WaitFor(s, "[k 0]\r\n[k 72]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\x1b"));  // lone ESC: known only once the timeout has passed
    ASSERT_TRUE(WaitFor(s, "[k 27]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\x1bx"));  // Alt+x: one key, naming none
    ASSERT_TRUE(WaitFor(s, "[k 0]\r\n[k 0]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\x1a"));  // Ctrl-Z is a key, not a suspend
    ASSERT_TRUE(WaitFor(s, "[k 26]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\xc3\xa9z"));  // one key for the two bytes of e acute
    ASSERT_TRUE(WaitFor(s, "[k 130]\r\n[k 122]\r\n")) << s.output;

    ASSERT_TRUE(SendToPty(s, "ab\x7f"));
    ASSERT_TRUE(SendToPty(s, "c\xe2\x82\xac\x7f\xc3\xa9\r"));
    // The line keeps the bytes of a character, and Backspace takes all of them back. The echo
    // ends the line in CR LF; the terminal's output processing makes that CR CR LF.
    ASSERT_TRUE(WaitFor(s, "ab\b \bc\xe2\x82\xac\b \b\xc3\xa9\r\n[l 6163c3a9]\r\n")) << s.output;
    ExpectCleanExit(s);
    ExpectRestored(s);
}

// Keys typed before raw mode is entered are still read.
TEST(TerminalPty, TypedAheadKeysKept) {
    PtySession s;
    ASSERT_TRUE(Start(s, {"wait", "raw", "k", "k"}));
    ASSERT_TRUE(WaitFor(s, "WAITING")) << s.output;
    ASSERT_TRUE(SendToPty(s, "xy"));
    ASSERT_TRUE(WaitFor(s, "xy")) << s.output;  // echoed: the terminal holds them
    ASSERT_EQ(kill(s.pid, SIGUSR1), 0);
    ASSERT_TRUE(WaitFor(s, "READY\r\n[k 120]\r\n[k 121]\r\n")) << s.output;
    ExpectCleanExit(s);
    ExpectRestored(s);
}

TEST(TerminalPty, CtrlCInterruptsKeyAndLineReads) {
    PtySession s;
    ASSERT_TRUE(Start(s, {"raw", "k", "k", "l"}));
    ASSERT_TRUE(WaitFor(s, "READY\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\x03"));
    ASSERT_TRUE(WaitFor(s, "[k INT 1]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "z"));
    ASSERT_TRUE(WaitFor(s, "[k 122]\r\n")) << s.output;

    ASSERT_TRUE(SendToPty(s, "ab"));
    ASSERT_TRUE(WaitFor(s, "ab")) << s.output;
    ASSERT_TRUE(SendToPty(s, "\x03"));
    ASSERT_TRUE(WaitFor(s, "[l INT]\r\n")) << s.output;
    ASSERT_TRUE(SendToPty(s, "c\r"));  // the line goes on where it was
    ASSERT_TRUE(WaitFor(s, "[l 616263]\r\n")) << s.output;
    ExpectCleanExit(s);
    EXPECT_EQ(s.output.find("^C"), std::string::npos) << "the terminal echoed the break";
    ExpectRestored(s);
}

// A signal handler that restores the mode leaves the terminal as it was found.
TEST(TerminalPty, RestoredWhenEndedBySignal) {
    PtySession s;
    ASSERT_TRUE(Start(s, {"raw", "k"}));
    ASSERT_TRUE(WaitFor(s, "READY\r\n")) << s.output;
    EXPECT_FALSE(PtyMode(s).c_lflag & ECHO);
    ASSERT_EQ(kill(s.pid, SIGTERM), 0);
    ASSERT_TRUE(WaitExit(s));
    EXPECT_TRUE(WIFSIGNALED(s.waitStatus));
    EXPECT_EQ(WTERMSIG(s.waitStatus), SIGTERM);
    ExpectRestored(s);
}

// Redirected standard input and output do not change where keys come from.
TEST(TerminalPty, KeysFromTerminalWhenStdioRedirected) {
    char dir[] = "/tmp/tty_echo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string outPath = std::string(dir) + "/out.txt";
    {
        PtySession s;
        PtyOptions options;
        options.stdinFromDevNull = true;
        options.stdoutPath = outPath;
        ASSERT_TRUE(Start(s, {"raw", "k", "restore"}, options));
        ASSERT_TRUE(WaitFor(s, "READY\r\n")) << s.output;
        ASSERT_TRUE(SendToPty(s, "q"));
        ASSERT_TRUE(WaitFor(s, "[k 113]\r\n")) << s.output;
        ExpectCleanExit(s);
        ExpectRestored(s);
        EXPECT_FALSE(WaitFor(s, "done", 100)) << "standard output reached the terminal";
    }
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "done\n");
    unlink(outPath.c_str());
    rmdir(dir);
}

}  // namespace
