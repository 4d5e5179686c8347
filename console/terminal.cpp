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
#include "platform/signals.h"

namespace {

int g_fd = -1;
termios g_saved{};
volatile std::sig_atomic_t g_haveSaved = 0;

// Bytes read but not yet decoded; a sequence never grows beyond kMaxKeySequence, so there is
// always room for the rest of one.
std::uint8_t g_bytes[2 * kMaxKeySequence];
std::size_t g_byteCount = 0;
int g_queuedKey = -1;  // the scan code behind a 0 already returned
int g_breaksSeen = 0;  // BreakCount() when a read last reported an interruption

void DropBytes(std::size_t count) {
    std::memmove(g_bytes, g_bytes + count, g_byteCount - count);
    std::memset(g_bytes + g_byteCount - count, 0, count);  // typed keys are key material
    g_byteCount -= count;
}

// Waits until the terminal has bytes, at most `timeoutMs` (-1: no limit): 1 when they are
// there, 0 on timeout, or a kKey* result. The break signals are held back from the check of
// the break count until the wait itself, so a break that arrives just before the wait still
// ends it.
int WaitForBytes(int timeoutMs) {
    sigset_t breaks;
    sigset_t before;
    sigemptyset(&breaks);
    sigaddset(&breaks, SIGINT);
    sigaddset(&breaks, SIGTERM);
    sigaddset(&breaks, SIGHUP);
    sigaddset(&breaks, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &breaks, &before);
    int result = kKeyInterrupted;
    if (BreakCount() == g_breaksSeen) {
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
    // TCSANOW, not TCSAFLUSH: keys typed before the switch stay readable.
    if (tcsetattr(g_fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        g_haveSaved = 0;
        errno = err;
        return false;
    }
    return true;
}

void RestoreTerminalMode() {
    if (!g_haveSaved || g_fd < 0) return;
    const int err = errno;
    if (tcsetattr(g_fd, TCSANOW, &g_saved) == 0) g_haveSaved = 0;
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
