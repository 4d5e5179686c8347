// `tolvanex --help` and `tolvanex --version` through the real binary.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "process_run.h"
#include "temp_dir_test.h"

namespace {

class InfoOptions : public TempDirTest {
  protected:
};

TEST_F(InfoOptions, AnswerOnStandardOutputAndTouchNothing) {
    struct Case {
        const char* option;
        std::string expected;
    };
    const Case cases[] = {{"--help", HelpOutput()},
                          {"-h", HelpOutput()},
                          {"--version", std::string("tolvanex ") + TOLVANEX_VERSION + "\n"},
                          {"-V", std::string("tolvanex ") + TOLVANEX_VERSION + "\n"}};
    for (const Case& c : cases) {
        const std::string input = "E\n";  // would be taken by anything that asks
        const ProcessResult r = RunTolvanex({c.option}, dir, &input);
        EXPECT_EQ(r.status, 0) << c.option;
        EXPECT_EQ(r.out, c.expected) << c.option;
        EXPECT_EQ(r.err, "") << c.option;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.option;
    }
}

TEST_F(InfoOptions, AreRecognisedOnlyAsTheOneExactArgument) {
    // Beside another argument, or misspelt, an info option is refused; after an argument that
    // is no option it is no option either, and three arguments or fewer start the dialogue,
    // which needs a terminal.
    const std::vector<std::vector<std::string>> others = {
        {"--help", "x"}, {"x", "--version"}, {"-h", "x"}, {"--HELP"}, {"-H"}, {"--version=1"}, {"help"}};
    for (const std::vector<std::string>& args : others) {
        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_EQ(r.out.find("Optional command line syntax:"), std::string::npos) << args[0];
        EXPECT_EQ(r.out.find("tolvanex " TOLVANEX_VERSION "\n"), std::string::npos) << args[0];
    }
}

TEST_F(InfoOptions, AFailedWriteIsReportedWithAFailingStatus) {
    const std::string command = std::string("exec '") + TOLVANEX_BINARY + "' --help >/dev/full";
    const ProcessResult r = RunProcess("/bin/sh", {"-c", command}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
}

TEST_F(InfoOptions, OnATerminalTheScreenIsNeitherClearedNorBoxed) {
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);  // no LF to CR LF translation: the bytes arrive as written
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        execl(TOLVANEX_BINARY, TOLVANEX_BINARY, "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    std::string out;
    char buffer[4096];
    for (;;) {
        // A program that waited for a key would never close the terminal.
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "no end after: " << out;
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, HelpOutput());
}

}  // namespace
