#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/key_decoder.h"
#include "platform/default_action.h"
#include "platform/signals.h"

namespace {

int g_fd = -1;
termios g_saved{};
termios g_raw{};  // the raw mode in force while g_haveSaved, put back after a stop
volatile std::sig_atomic_t g_haveSaved = 0;
volatile std::sig_atomic_t g_continued = 0;  // raw mode put back after a stop, not yet told
bool g_stopHandlers = false;

// Bytes read but not yet decoded; a sequence never grows beyond kMaxKeySequence, so there is
// always room for the rest of one.
std::uint8_t g_bytes[2 * kMaxKeySequence];
std::size_t g_byteCount = 0;
int g_queuedKey = -1;  // the scan code behind a 0 already returned
int g_breaksSeen = 0;  // BreakCount() when a read last reported an interruption

// The signals of a stop from outside and of the continue after it.
void AddStopSignals(sigset_t& set) {
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
}

// The terminal may be changed only by the foreground: from the background a change would
// stop the process (SIGTTOU), and the terminal is the shell's then anyway.
bool InForeground() {
    const pid_t foreground = tcgetpgrp(g_fd);
    return foreground >= 0 && foreground == getpgrp();
}

bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Puts raw mode back after the process went on from a stop, when it is in force and the
// process is in the foreground (a job continued in the background gets it at its `fg`,
// which continues it again). The dialogue is to be drawn again where the process stopped
// itself or the mode was changed meanwhile: a shell has written its lines then.
void ResumeRawMode(bool stopped) {
    if (!g_haveSaved || g_fd < 0 || !InForeground()) return;
    termios now{};
    const bool changed = tcgetattr(g_fd, &now) != 0 || !SameMode(now, g_raw);
    if (changed && tcsetattr(g_fd, TCSANOW, &g_raw) != 0) return;
    if (changed || stopped) g_continued = 1;
}

extern "C" void OnContinue(int) {
    const int err = errno;
    ResumeRawMode(false);
    errno = err;
}

void InstallStopHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    AddStopSignals(action.sa_mask);
    // Restarted: a stop must not make a read or write of a file fail.
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

// A stop from outside (kill -TSTP; Ctrl-Z in raw mode is a key): the terminal is given back
// as it was before the process stops itself, as the default would stop it, and raw mode
// comes back when it goes on. (A stop signal to a process group that no shell watches is
// dropped, as by default; raw mode is then put back at once.)
extern "C" void OnStop(int) {
    const int err = errno;
    if (g_haveSaved && g_fd >= 0 && InForeground()) tcsetattr(g_fd, TCSANOW, &g_saved);
    // Stopped here; the handler is put back once the process goes on.
    TakeDefaultAction(SIGTSTP);
    InstallStopHandler(SIGTSTP, OnStop);
    ResumeRawMode(true);
    errno = err;
}

// Holds the stop signals back while the mode changes, so that no handler puts back a mode
// that is being changed; returns the mask to put back after it.
sigset_t HoldStopSignals() {
    sigset_t stops, before;
    sigemptyset(&stops);
    AddStopSignals(stops);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    return before;
}

void LetStopSignals(const sigset_t& before) { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

// Once, the first time raw mode is entered: a stop signal ignored when the run started stays
// ignored, as the break signals do.
void InstallStopHandlers() {
    if (g_stopHandlers) return;
    g_stopHandlers = true;
    struct sigaction now {};
    if (sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
        InstallStopHandler(SIGTSTP, OnStop);
    InstallStopHandler(SIGCONT, OnContinue);
}

void DropBytes(std::size_t count) {
    std::memmove(g_bytes, g_bytes + count, g_byteCount - count);
    std::memset(g_bytes + g_byteCount - count, 0, count);  // typed keys are key material
    g_byteCount -= count;
}

// Waits until the terminal has bytes, at most `timeoutMs` (-1: no limit): 1 when they are
// there, 0 on timeout, or a kKey* result. The break and stop signals are held back from the
// check of the break count (and of a continue not yet told) until the wait itself, so a break
// or a continue that arrives just before the wait still ends it.
int WaitForBytes(int timeoutMs) {
    sigset_t breaks;
    sigset_t before;
    sigemptyset(&breaks);
    AddBreakSignals(breaks);
    AddStopSignals(breaks);
    pthread_sigmask(SIG_BLOCK, &breaks, &before);
    int result = kKeyInterrupted;
    if (BreakCount() == g_breaksSeen && g_continued == 0) {
        pollfd p{g_fd, POLLIN, 0};
        timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        const int ready = ppoll(&p, 1, timeoutMs < 0 ? nullptr : &limit, &before);
        result = ready > 0 ? 1 : ready == 0 ? 0 : errno == EINTR ? kKeyInterrupted : kKeyFailed;
    }
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (result == kKeyInterrupted) g_breaksSeen = BreakCount();
    errno = err;
    return result;
}

// Reads what the terminal has after WaitForBytes found some. 0, or a kKey* result.
int ReadMoreBytes() {
    const ssize_t got = read(g_fd, g_bytes + g_byteCount, sizeof g_bytes - g_byteCount);
    if (got > 0) {
        g_byteCount += static_cast<std::size_t>(got);
        return 0;
    }
    if (got < 0 && errno == EINTR) return kKeyInterrupted;
    if (got == 0) errno = EIO;  // the terminal hung up
    return kKeyFailed;
}

// Writes all of `text`; a signal during the write does not cut the echo short but is noted.
bool WriteAll(std::string_view text, bool& interrupted) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(g_fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno != EINTR) return false;
            interrupted = true;
            continue;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Waits until the front of the pending bytes holds a whole key press and decodes it; the
// caller takes what it needs of them and then drops r.consumed bytes. 0, or a kKey* result.
int DecodeKeyPress(KeyDecodeResult& r) {
    if (g_fd < 0) {
        errno = EBADF;
        return kKeyFailed;
    }
    for (;;) {
        bool timedOut = false;
        if (g_byteCount == 0 || DecodeKeyBytes(g_bytes, g_byteCount, true).needMore) {
            const int ready = WaitForBytes(g_byteCount == 0 ? -1 : kEscapeTimeoutMs);
            if (ready < 0) return ready;
            timedOut = ready == 0;
            if (!timedOut) {
                const int status = ReadMoreBytes();
                if (status != 0) return status;
                continue;
            }
        }
        r = DecodeKeyBytes(g_bytes, g_byteCount, !timedOut);
        return 0;
    }
}

// EnterRawMode's work, with the stop signals held back.
bool SwitchToRawMode() {
    termios raw{};
    if (tcgetattr(g_fd, &raw) != 0) return false;
    g_saved = raw;
    g_haveSaved = 1;  // before the change, so that a signal in between still restores
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    // The program ends its lines with CR LF itself; the terminal must not add another CR.
    raw.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = raw;
    // TCSANOW, not TCSAFLUSH: keys typed before the switch stay readable.
    if (tcsetattr(g_fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        g_haveSaved = 0;
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

int OpenTerminal() {
    if (g_fd < 0) g_fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    return g_fd;
}

int TerminalFd() { return g_fd; }

bool EnterRawMode() {
    if (g_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (g_haveSaved) return true;
    InstallStopHandlers();
    const sigset_t before = HoldStopSignals();
    const bool entered = SwitchToRawMode();
    const int err = errno;
    LetStopSignals(before);
    errno = err;
    return entered;
}

void RestoreTerminalMode() {
    if (!g_haveSaved || g_fd < 0) return;
    const int err = errno;
    const sigset_t before = HoldStopSignals();
    if (tcsetattr(g_fd, TCSANOW, &g_saved) == 0) g_haveSaved = 0;
    LetStopSignals(before);
    errno = err;
}

bool QueryTerminalSize(int fd, int& columns, int& rows) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

void CloseTerminal() {
    RestoreTerminalMode();
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    DiscardTerminalInput();
}

int ReadTerminalKey() {
    if (g_queuedKey >= 0) {
        const int key = g_queuedKey;
        g_queuedKey = -1;
        return key;
    }
    KeyDecodeResult r;
    const int status = DecodeKeyPress(r);
    if (status != 0) return status;
    DropBytes(r.consumed);
    if (r.keyCount == 2) g_queuedKey = r.keys[1];
    return r.keys[0];
}

std::span<std::uint8_t> PendingTerminalBytes() { return g_bytes; }

bool TakeTerminalContinued() {
    if (g_continued == 0) return false;
    g_continued = 0;
    return true;
}

bool EchoTerminalLine(const LineEditor& editor) {
    bool interrupted = false;
    return WriteAll(LineEditorText(editor), interrupted);
}

void DiscardTerminalInput() {
    if (g_fd >= 0) tcflush(g_fd, TCIFLUSH);
    std::memset(g_bytes, 0, sizeof g_bytes);
    g_byteCount = 0;
    g_queuedKey = -1;
}

LineReadStatus ReadTerminalLine(LineEditor& editor) {
    // The scan code behind a zero that a single-key read left: half a key, no use to a line.
    g_queuedKey = -1;
    for (;;) {
        KeyDecodeResult r;
        const int status = DecodeKeyPress(r);
        if (status == kKeyInterrupted) return LineReadStatus::Interrupted;
        if (status != 0) return LineReadStatus::Failed;
        // A character of several bytes goes in as its bytes, which the editor joins.
        const std::size_t count = r.utf8 ? r.consumed : static_cast<std::size_t>(r.keyCount);
        bool interrupted = false;
        bool finished = false;
        bool failed = false;
        for (std::size_t i = 0; i < count && !finished && !failed; ++i) {
            const LineEditResult e = EditLineKey(editor, r.utf8 ? g_bytes[i] : r.keys[i]);
            failed = !WriteAll(e.echo, interrupted);
            finished = e.finished;
        }
        DropBytes(r.consumed);
        if (failed) return LineReadStatus::Failed;
        if (finished) return LineReadStatus::Done;
        if (interrupted) return LineReadStatus::Interrupted;
    }
}
