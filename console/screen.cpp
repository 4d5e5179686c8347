#include "console/screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "console/glyphs.h"
#include "console/locale_charset.h"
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
    const std::size_t room = static_cast<std::size_t>(std::max(ConsoleColumns() - 1, 1));
    std::size_t columns = row.empty() ? 0 : row.size() - 1;
    if (!last) columns = std::min(columns, room);
    out.clear();
    if (columns < g_screen.shownColumns) {
        out += '\r';
        out.append(std::min(g_screen.shownColumns, room), ' ');
    }
    out.append(row.substr(0, columns + 1));
    g_screen.shownColumns = last ? 0 : columns;
    return true;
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
