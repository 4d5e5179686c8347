// The break primitives end nothing: a pending break is returned to the caller. Each case runs
// in a child process, whose handlers and count are its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "files/files.h"
#include "platform/signals.h"

namespace {

// Runs `body` in a child and returns its exit status (-1 when it did not exit). The child
// takes SIGTERM as the program would, even where the tests were started with it ignored.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Signals, AWaitForInputReturnsAPendingBreakUnlessDeferred) {
    EXPECT_EQ(InChild([] {
                  int fds[2];
                  if (pipe(fds) != 0) return 10;
                  InstallBreakHandlers();
                  std::raise(SIGTERM);
                  if (BreakCount() != 1 || !BreakPending()) return 11;
                  if (!WaitForInputOrBreak(fds[0])) return 12;  // nothing to read: the break
                  SetBreaksDeferred(true);
                  if (BreakPending()) return 13;
                  if (write(fds[1], "x", 1) != 1) return 14;
                  if (WaitForInputOrBreak(fds[0])) return 15;  // deferred: the input
                  RemoveBreakHandlers();
                  return 0;
              }),
              0);  // 10 to 15: the check that failed
}

TEST(Signals, AStandardInputReadCutShortByABreakSaysSo) {
    EXPECT_EQ(InChild([] {
                  int fds[2];
                  if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) return 10;
                  OpenFile file;
                  if (OpenTextFile("", file) != 0 || !file.standardStream) return 11;
                  InstallBreakHandlers();
                  std::raise(SIGTERM);
                  std::uint8_t byte = 0;
                  if (ReadAt(file, &byte, 1, kAtPosition) != kReadBroken) return 12;
                  SetBreaksDeferred(true);
                  if (write(fds[1], "y", 1) != 1) return 13;
                  if (ReadAt(file, &byte, 1, kAtPosition) != 1 || byte != 'y') return 14;
                  return 0;
              }),
              0);  // 10 to 14: the check that failed
}

// Which signals stop the file in hand at once, and which one the run ends by: Ctrl-C and
// Ctrl-\ let the file finish until a second break; any other signal that ends a process
// stops it at once and names the end, even after a Ctrl-C.
TEST(Signals, EachKindOfBreakStopsTheFileAndNamesTheEnd) {
    struct Case {
        std::vector<int> signals;
        bool stops;
        int endsBy;
    };
    const std::vector<Case> cases = {
        {{SIGINT}, false, SIGINT},          {{SIGQUIT}, false, SIGQUIT},  {{SIGINT, SIGQUIT}, true, SIGINT},
        {{SIGTERM}, true, SIGTERM},         {{SIGHUP}, true, SIGHUP},     {{SIGXCPU}, true, SIGXCPU},
        {{SIGPWR}, true, SIGPWR},           {{SIGUSR1}, true, SIGUSR1},   {{SIGUSR2}, true, SIGUSR2},
        {{SIGALRM}, true, SIGALRM},         {{SIGRTMIN}, true, SIGRTMIN}, {{SIGINT, SIGHUP}, true, SIGHUP},
        {{SIGTERM, SIGHUP}, true, SIGTERM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InChild([&c] {
                      InstallBreakHandlers();
                      if (BreakSignal() != 0 || BreakStopsFile()) return 10;
                      for (int sig : c.signals) std::raise(sig);
                      if (BreakCount() != static_cast<int>(c.signals.size())) return 11;
                      if (BreakStopsFile() != c.stops) return 12;
                      if (BreakSignal() != c.endsBy) return 13;
                      return 0;
                  }),
                  0)
            << c.signals.back();  // 10 to 13: the check that failed
    }
}

// The end by a signal: the parent sees the process ended by it, without a core, also when
// it was held back and had a handler.
TEST(Signals, EndingBySignalIsSeenAsThatSignal) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            InstallBreakHandlers();
            HoldBreakSignals();
            EndProcessBySignal(sig);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(WCOREDUMP(status)) << sig;
    }
}
