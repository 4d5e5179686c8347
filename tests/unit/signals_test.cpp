// The break primitives end nothing: a pending break is returned to the caller. Each case runs
// in a child process, whose handlers and count are its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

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
