// Runs a program on a fresh pseudo-terminal, as its controlling terminal, so that tests can
// type at it and read what it shows. The harness keeps the terminal's slave side open for the
// whole session, so the terminal's mode can be read while the program runs and after it ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

struct PtyOptions {
    unsigned short rows = 25;
    unsigned short cols = 80;
    bool stdinFromDevNull = false;         // standard input from /dev/null instead of the terminal
    std::string stdoutPath;                // when set, standard output goes to this file (created)
    std::string workingDirectory;          // when set, the program starts there
    std::string lang = "C.UTF-8";          // the program's locale (ChildEnvironment)
    std::vector<std::string> environment;  // further "NAME=VALUE" for the program
    long long openFileLimit = -1;          // RLIMIT_NOFILE (soft and hard), when >= 0
};

struct PtySession {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;
    std::string output;        // everything the program wrote to the terminal so far
    std::size_t matchEnd = 0;  // WaitFor looks for its text from here on
    bool exited = false;
    int waitStatus = 0;     // as waitpid gives it, once exited
    termios initialMode{};  // the terminal's mode before the program started

    PtySession() = default;
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession();  // kills the program's process group if it still runs, and closes the terminal
};

// A prompt to wait for, and the keys to type once it is shown.
struct PtyStep {
    std::string waitFor;
    std::string send;
};

// Starts argv in `session` afresh (a program still running there is ended first) and walks it
// through `steps`, each prompt waited for for up to 10 s; then waits up to 20 s for the end.
// Returns the exit status, or 128 + the signal that ended it; -1 when a prompt did not show
// (`missing` then names it) or the program did not end.
int WalkPtySession(PtySession& session, const std::vector<std::string>& argv, const PtyOptions& options,
                   const std::vector<PtyStep>& steps, std::string& missing);

// Starts argv[0] (a path) with the arguments argv[1..]. False when the terminal cannot be
// made or the fork fails; a failing exec shows as exit status 127.
bool StartPtySession(PtySession& session, const std::vector<std::string>& argv,
                     const PtyOptions& options = {});

// Reads the program's output until `text` appears behind the previous match (or the start),
// keeping everything read. True when it appeared within `timeoutMs`; it then moves the match
// position behind it.
bool WaitFor(PtySession& session, std::string_view text, int timeoutMs = 10000);

// Reads away what the program has written so far, then waits for anything it writes after
// that. True when something came within `timeoutMs`: the program has run since the call
// began (so a signal sent before the call has been delivered).
bool WaitForFreshOutput(PtySession& session, int timeoutMs = 10000);

// Sets the terminal's size, as a terminal window does when it is resized.
bool ResizePty(PtySession& session, unsigned short rows, unsigned short cols);

// Waits until the program has stopped itself (SIGSTOP); false when it ended instead or
// `timeoutMs` passed.
bool WaitStopped(PtySession& session, int timeoutMs = 20000);

// Types `bytes` at the terminal.
bool SendToPty(PtySession& session, std::string_view bytes);

// Waits for the program to end, reading its output meanwhile. True when it ended within
// `timeoutMs`; waitStatus then holds its status.
bool WaitExit(PtySession& session, int timeoutMs = 10000);

// The terminal's mode now (also after the program has ended).
termios PtyMode(const PtySession& session);
