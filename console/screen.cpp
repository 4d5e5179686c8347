#include "console/screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "console/glyphs.h"
#include "console/locale_charset.h"
#include "console/row_fit.h"
#include "console/terminal.h"
#include "platform/clock.h"

namespace {

constexpr std::size_t kFlushThreshold = 1 << 16;
constexpr std::int64_t kRefreshMilliseconds = 40;  // about 25 screen updates a second
constexpr std::int64_t kNoTransient = -1000000;    // so long ago that the next row is sent

struct Screen {
    int fd = STDOUT_FILENO;
    bool terminal = false;
    bool utf8 = true;  // the locale can show the UTF-8 forms of the program's glyphs
    int failure = 0;   // the errno of the write that failed: nothing more goes out
    std::string pending;
    std::int64_t lastTransient = kNoTransient;
    std::size_t shownColumns = 0;  // columns of the transient row now on the screen
    bool keyShown = false;         // typed key material is in view (MarkKeyOnScreen)
    // The row the cursor is on, as written since it began (a line end, a carriage return, or
    // a control sequence: the program's own only clear the screen and home the cursor), for
    // drawing it again; lost when longer than the buffer.
    char row[1024] = {};
    std::size_t rowSize = 0;
    bool rowLost = false;
    bool inSequence = false;
    std::size_t column = 0;  // columns written since the cursor was last at a row's start
    bool inEscape = false;   // inside a control sequence (ESC [ ... final byte)
};

Screen g_screen;

bool WriteAll(int fd, const char* data, std::size_t size, int& err) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void StartRow() {
    std::fill_n(g_screen.row, g_screen.rowSize, '\0');
    g_screen.rowSize = 0;
    g_screen.rowLost = false;
}

// Follows the row the cursor is on through `bytes`, written after it.
void FollowRow(std::string_view bytes) {
    for (const char c : bytes) {
        if (g_screen.inSequence) {
            // A control sequence ends with its final byte, a letter or one of @[\]^_`{|}~.
            g_screen.inSequence = c == '[' || c < 0x40 || c > 0x7E;
        } else if (c == '\x1b') {
            g_screen.inSequence = true;
            StartRow();
        } else if (c == '\r' || c == '\n') {
            StartRow();
        } else if (g_screen.rowSize < sizeof g_screen.row) {
            g_screen.row[g_screen.rowSize++] = c;
        } else {
            g_screen.rowLost = true;
        }
    }
}

// Writes `size` bytes to the screen: 0, or the errno of the failure that breaks it.
int Emit(const char* data, std::size_t size) {
    if (g_screen.failure != 0 || size == 0) return 0;
    int err = 0;
    if (WriteAll(g_screen.fd, data, size, err)) return 0;
    g_screen.failure = err;
    g_screen.pending.clear();
    return err;
}

struct Size {
    int columns = 80;
    int rows = 25;
};

// Follows the cursor through `bytes`: CR and LF (the program ends its lines with both) and
// the cursor's homing start a row; a control sequence takes no column, nor does BEL or a
// byte that continues a UTF-8 character; BS takes one back.
void TrackColumn(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (g_screen.inEscape) {
            if (c >= 0x40 && c <= 0x7E && c != '[') {
                g_screen.inEscape = false;
                if (c == 'H') g_screen.column = 0;
            }
        } else if (c == 0x1B) {
            g_screen.inEscape = true;
        } else if (c == '\r' || c == '\n') {
            g_screen.column = 0;
        } else if (c == '\b') {
            if (g_screen.column > 0) --g_screen.column;
        } else if (c != 0x07 && (c & 0xC0) != 0x80) {
            ++g_screen.column;
        }
    }
}

// True when `fd` writes where the screen does: the same terminal, or the same file or pipe.
bool SharesScreen(int fd) {
    struct stat a {};
    struct stat b {};
    if (::fstat(fd, &a) != 0 || ::fstat(g_screen.fd, &b) != 0) return false;
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Size ScreenSize() {
    Size size;
    if (g_screen.terminal) QueryTerminalSize(g_screen.fd, size.columns, size.rows);
    return size;
}

}  // namespace

void OpenConsoleOnStdout() { OpenConsoleOnDescriptor(STDOUT_FILENO); }

void OpenConsoleOnDescriptor(int fd) {
    g_screen.fd = fd;
    g_screen.terminal = ::isatty(fd) == 1;
    g_screen.utf8 = LocaleIsUtf8();
}

bool ConsoleIsTerminal() { return g_screen.terminal; }

int ConsoleColumns() { return ScreenSize().columns; }

int ConsoleRows() { return ScreenSize().rows; }

std::string_view ConsoleGlyph(unsigned char code) { return Cp437Glyph(code, g_screen.utf8); }

int ScreenFlush() {
    const int err = Emit(g_screen.pending.data(), g_screen.pending.size());
    g_screen.pending.clear();
    return err;
}

int ScreenFailure() { return g_screen.failure; }

std::string_view ScreenRow() {
    if (g_screen.rowLost) return {};
    return {g_screen.row, g_screen.rowSize};
}

int ScreenWrite(std::string_view bytes) {
    if (g_screen.terminal) FollowRow(bytes);
    TrackColumn(bytes);
    if (bytes.size() >= kFlushThreshold) {
        // Large pieces go out directly rather than through a copy.
        if (const int err = ScreenFlush(); err != 0) return err;
        return Emit(bytes.data(), bytes.size());
    }
    g_screen.pending.append(bytes);
    if (g_screen.pending.size() >= kFlushThreshold) return ScreenFlush();
    return 0;
}

bool ShapeTransientRow(std::string_view row, bool last, std::string& out) {
    if (!g_screen.terminal) {
        if (last) out.assign(row);
        return last;
    }
    const std::int64_t now = MonotonicMilliseconds();
    if (!last && now - g_screen.lastTransient < kRefreshMilliseconds) return false;
    g_screen.lastTransient = last ? kNoTransient : now;
    // Everything behind the carriage return takes one column per byte.
    const int width = ConsoleColumns();
    const std::size_t room = static_cast<std::size_t>(std::max(width - 1, 1));
    const std::string_view text = row.empty() ? row : row.substr(1);
    const std::size_t columns = last ? text.size() : FitRowLength(text, room);
    out.clear();
    if (columns < g_screen.shownColumns || (last && columns > room)) {
        out += '\r';
        out.append(std::min(g_screen.shownColumns, room), ' ');
    }
    if (last && columns > room) {
        // A row that stays is not cut: it goes on, at a blank, on the row below.
        out += '\r';
        out += BreakAtBlanks(text, 0, static_cast<std::size_t>(width));
    } else {
        out.append(row.substr(0, columns + 1));
    }
    g_screen.shownColumns = last ? 0 : columns;
    return true;
}

std::size_t ScreenColumn() { return g_screen.column; }

void ScreenEchoEndedRow() { g_screen.column = 0; }

int ScreenYieldRow(int fd) {
    if (g_screen.column != 0 && SharesScreen(fd)) {
        if (g_screen.terminal && g_screen.shownColumns > 0) {
            // A running row: blanked, and drawn again below with the next count.
            std::string blank = "\r";
            blank.append(g_screen.shownColumns, ' ');
            blank += '\r';
            ScreenWrite(blank);
            g_screen.shownColumns = 0;
            g_screen.lastTransient = kNoTransient;
        } else {
            ScreenWrite("\r\n");
        }
    }
    return ScreenFlush();
}

void ReleaseConsole() {
    if (g_screen.failure == 0 && !g_screen.pending.empty()) {
        int err = 0;
        WriteAll(g_screen.fd, g_screen.pending.data(), g_screen.pending.size(), err);
    }
    g_screen.pending.clear();
}

void MarkKeyOnScreen(bool shown) { g_screen.keyShown = shown && g_screen.terminal; }

void WipeKeyFromScreen() {
    if (!g_screen.keyShown) return;
    g_screen.keyShown = false;
    ScreenWrite(kClearWithScrollback);
}
