/*
 * Forks a program onto a new pseudo-terminal and drives it from the master side: keys are written
 * there, and what the program shows is read back and appended to the session's output. The waiting
 * functions loop over short polls of at most 20 ms, because they watch for two things at once, new
 * output and the end of the child. That end is collected once, by whichever function notices it
 * first, and recorded in the session for the others. StartPtySession has to come before the calls
 * that wait, type or resize, since they use the descriptors and pid it sets.
 */
#include "support/pty_session.h"

#include "support/process_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end. Fractions are cut off,
// so with 0.9 ms to go the deadline already counts as passed.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what the terminal has within `waitMs`; false when nothing came.
bool ReadSome(PtySession& session, int waitMs) {
    pollfd p{session.master, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(session.master, buffer, sizeof buffer);
    // End of file and errors look the same as silence here; callers learn from Reap whether the
    // program has ended.
    if (got <= 0) return false;
    session.output.append(buffer, static_cast<std::size_t>(got));
    return true;
}

void Drain(PtySession& session) {
    while (ReadSome(session, 0)) {
    }
}

// A child's status can be fetched only once, so the flag answers repeated calls without waitpid.
// With WNOHANG the result is false while the child runs; with options 0 the call blocks until it
// ends.
bool Reap(PtySession& session, int options) {
    if (session.exited) return true;
    int status = 0;
    const pid_t done = waitpid(session.pid, &status, options);
    if (done != session.pid) return false;
    session.exited = true;
    session.waitStatus = status;
    return true;
}

// Runs in the forked child: a setup step that fails ends it with status 126, a failed execve with
// 127. _exit leaves alone the exit handlers and stdio buffers copied from the harness, which would
// otherwise run or be flushed twice.
[[noreturn]] void RunChild(int slave, const std::vector<char*>& args, const std::vector<char*>& envp,
                           const PtyOptions& options) {
    // Starts a new session with the slave as controlling terminal on descriptors 0, 1 and 2, so
    // the redirections below must come after it.
    if (login_tty(slave) != 0) _exit(126);
    if (options.stdinFromDevNull) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
        // Descriptors 0 to 2 are taken by now, so `in` is a higher number and closing it leaves
        // the copy on 0 open.
        close(in);
    }
    if (!options.stdoutPath.empty()) {
        // Opened before the chdir below, so a relative path counts from the harness's directory.
        const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        close(out);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    if (options.openFileLimit >= 0) {
        // Set after the opens above so that they do not fall under the limit; it survives execve
        // and then binds the program.
        const rlimit limit{static_cast<rlim_t>(options.openFileLimit),
                           static_cast<rlim_t>(options.openFileLimit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

}  // namespace

PtySession::~PtySession() {
    // The default pid of -1 must not get through: kill(-1) signals every process this user may
    // signal. A pid already reaped is left out too, as the system may have given it to another
    // process.
    if (pid > 0 && !exited) {
        // The program leads a session of its own (login_tty): its whole group goes, and the
        // program itself should it not have got that far.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so a blocking wait is acceptable here, and it
        // leaves no zombie.
        Reap(*this, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

bool StartPtySession(PtySession& session, const std::vector<std::string>& argv, const PtyOptions& options) {
    // These pointers refer into argv and env, which live until the fork has copied them. Building
    // both lists here leaves the child nothing to allocate before execve.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(options.lang, options.environment);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.cols;
    // If the fork below fails, both descriptors stay in the session and its destructor closes
    // them.
    if (openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0) return false;
    fcntl(session.master, F_SETFD, FD_CLOEXEC);
    tcgetattr(session.slave, &session.initialMode);

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(session.master);
        RunChild(session.slave, args, envp, options);
    }
    session.pid = pid;
    // The harness's own copy of the slave must not reach later children.
    fcntl(session.slave, F_SETFD, FD_CLOEXEC);
    return true;
}

bool WaitFor(PtySession& session, std::string_view text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Searching before reading finds text that an earlier call already took in. Everything
        // behind matchEnd is searched again each time, so a text split over two reads is found as
        // well.
        const std::size_t at = session.output.find(text, session.matchEnd);
        if (at != std::string::npos) {
            session.matchEnd = at + text.size();
            return true;
        }
        if (session.exited || MsLeft(deadline) == 0) return false;
        if (!ReadSome(session, std::min(MsLeft(deadline), 20)) && Reap(session, WNOHANG)) {
            // The program may have written between the empty poll and its end. This fetches that
            // rest, and the next turn searches it before `exited` ends the loop.
            Drain(session);
        }
    }
}

bool WaitForFreshOutput(PtySession& session, int timeoutMs) {
    Drain(session);
    // Measured after the drain, so output that was merely lying unread does not count as fresh.
    const std::size_t seen = session.output.size();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (session.output.size() == seen && MsLeft(deadline) > 0 && !session.exited) {
        if (!ReadSome(session, std::min(MsLeft(deadline), 20))) Reap(session, WNOHANG);
    }
    return session.output.size() > seen;
}

bool ResizePty(PtySession& session, unsigned short rows, unsigned short cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    // When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
    // group.
    return ioctl(session.master, TIOCSWINSZ, &size) == 0;
}

bool WaitStopped(PtySession& session, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!session.exited) {
        int status = 0;
        // WUNTRACED reports stops as well as ends. An end seen here has to be recorded at once,
        // because waitpid will not give its status again.
        const pid_t got = waitpid(session.pid, &status, WNOHANG | WUNTRACED);
        if (got == session.pid) {
            if (WIFSTOPPED(status)) return true;
            session.exited = true;
            session.waitStatus = status;
            return false;
        }
        if (MsLeft(deadline) == 0) return false;
        // Reading on keeps a talkative program from blocking on a full terminal buffer before it
        // gets to its stop.
        ReadSome(session, std::min(MsLeft(deadline), 5));
    }
    return false;
}

bool SendToPty(PtySession& session, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes; the loop goes on from `done`.
        const ssize_t put = write(session.master, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool WaitExit(PtySession& session, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The child is checked before the deadline, so a program that has already ended gives true
    // even with a timeout of 0.
    while (!Reap(session, WNOHANG)) {
        if (MsLeft(deadline) == 0) return false;
        ReadSome(session, std::min(MsLeft(deadline), 20));
    }
    Drain(session);
    return true;
}

termios PtyMode(const PtySession& session) {
    termios mode{};
    tcgetattr(session.slave, &mode);
    return mode;
}

int WalkPtySession(PtySession& session, const std::vector<std::string>& argv, const PtyOptions& options,
                   const std::vector<PtyStep>& steps, std::string& missing) {
    // Ends a program left from an earlier walk and closes its terminal; the placement new then
    // puts default values into the same storage, so the caller's reference stays good. Plain
    // assignment is deleted for this type.
    session.~PtySession();
    new (&session) PtySession;
    missing.clear();
    if (!StartPtySession(session, argv, options)) return -1;
    for (const PtyStep& step : steps) {
        if (!WaitFor(session, step.waitFor, 10000)) {
            missing = step.waitFor;
            return -1;
        }
        SendToPty(session, step.send);
    }
    if (!WaitExit(session, 20000)) return -1;
    // WaitExit does not ask for stops, so the status is either an exit or a signal: death by
    // SIGKILL (9) gives 137.
    return WIFEXITED(session.waitStatus) ? WEXITSTATUS(session.waitStatus)
                                         : 128 + WTERMSIG(session.waitStatus);
}
