#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "console/breaks.h"
#include "console/glyphs.h"
#include "console/locale_charset.h"
#include "console/run_end.h"
#include "console/terminal.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/place_codes.h"

namespace {

constexpr std::size_t kFlushThreshold = 1 << 16;
constexpr std::int64_t kRefreshMilliseconds = 40;  // about 25 screen updates a second
constexpr std::int64_t kNoTransient = -1000000;    // so long ago that the next row is sent

struct Console {
    int fd = STDOUT_FILENO;
    bool terminal = false;
    bool utf8 = true;     // the locale can show the UTF-8 forms of the program's glyphs
    bool broken = false;  // a write failed: nothing more goes out (the report must not loop)
    int heldError = 0;    // a failure seen while a file was in hand, reported after it
    std::string pending;
    std::int64_t lastTransient = kNoTransient;
    std::size_t shownColumns = 0;  // columns of the transient row now on the screen
};

Console g_console;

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

void AppendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            out += '?';  // a C1 control in UTF-8 form
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Writes `size` bytes to the console, or handles the failure (held while a file is in hand).
void Emit(const char* data, std::size_t size) {
    if (g_console.broken || size == 0) return;
    int err = 0;
    if (WriteAll(g_console.fd, data, size, err)) return;
    g_console.broken = true;
    g_console.pending.clear();
    // A file being rewritten is finished first, so that it is never left half done
    // because the screen went away; the failure is reported right after it.
    if (BreaksDeferred()) {
        g_console.heldError = err;
        return;
    }
    ReportSystemError(err, IoKind::Write, place::kConsoleWrite, "console");
}

struct Size {
    int columns = 80;
    int rows = 25;
};

Size ScreenSize() {
    Size size;
    if (g_console.terminal) QueryTerminalSize(g_console.fd, size.columns, size.rows);
    return size;
}

}  // namespace

void OpenConsoleOnStdout() { OpenConsoleOnDescriptor(STDOUT_FILENO); }

void OpenConsoleOnDescriptor(int fd) {
    g_console.fd = fd;
    g_console.terminal = ::isatty(fd) == 1;
    g_console.utf8 = LocaleIsUtf8();
}

bool ConsoleIsTerminal() { return g_console.terminal; }

int ConsoleColumns() { return ScreenSize().columns; }

int ConsoleRows() { return ScreenSize().rows; }

std::string_view ConsoleGlyph(unsigned char code) { return Cp437Glyph(code, g_console.utf8); }

void ConsoleFlush() {
    Emit(g_console.pending.data(), g_console.pending.size());
    g_console.pending.clear();
}

void ReportHeldConsoleFailure() {
    if (g_console.heldError != 0)
        ReportSystemError(g_console.heldError, IoKind::Write, place::kConsoleWrite, "console");
}

void ConsoleWriteRaw(std::string_view bytes) {
    CheckForBreak();
    if (bytes.size() >= kFlushThreshold) {
        // Large pieces go out directly rather than through a copy.
        ConsoleFlush();
        Emit(bytes.data(), bytes.size());
        return;
    }
    g_console.pending.append(bytes);
    if (g_console.pending.size() >= kFlushThreshold) ConsoleFlush();
}

void ConsoleWrite(std::string_view text) {
    if (!g_console.terminal) return ConsoleWriteRaw(text);
    std::string shown;
    AppendEscaped(shown, text);
    ConsoleWriteRaw(shown);
}

void ConsoleEndLine() { ConsoleWriteRaw("\r\n"); }

void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    ConsoleEndLine();
}

void ConsoleWriteTransient(std::string_view row, bool last) {
    if (!g_console.terminal) {
        if (last) ConsoleWriteRaw(row);
        return;
    }
    const std::int64_t now = MonotonicMilliseconds();
    if (!last && now - g_console.lastTransient < kRefreshMilliseconds) return;
    g_console.lastTransient = last ? kNoTransient : now;
    // Everything behind the carriage return takes one column per byte.
    const std::size_t room = static_cast<std::size_t>(std::max(ConsoleColumns() - 1, 1));
    std::size_t columns = row.empty() ? 0 : row.size() - 1;
    if (!last) columns = std::min(columns, room);
    std::string out;
    if (columns < g_console.shownColumns) {
        out += '\r';
        out.append(std::min(g_console.shownColumns, room), ' ');
    }
    out.append(row.substr(0, columns + 1));
    g_console.shownColumns = last ? 0 : columns;
    ConsoleWriteRaw(out);
    ConsoleFlush();
}

void ClearScreen(bool scrollback) {
    if (!g_console.terminal) return;
    ConsoleWriteRaw(scrollback ? "\x1b[H\x1b[2J\x1b[3J" : "\x1b[H\x1b[2J");
}

void ReleaseConsole() {
    if (!g_console.broken && !g_console.pending.empty()) {
        int err = 0;
        WriteAll(g_console.fd, g_console.pending.data(), g_console.pending.size(), err);
    }
    g_console.pending.clear();
}
