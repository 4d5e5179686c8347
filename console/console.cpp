#include "console/console.h"

#include <string>

#include "console/breaks.h"
#include "console/run_end.h"
#include "platform/errors.h"
#include "platform/place_codes.h"

namespace {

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

[[noreturn]] void ReportConsoleFailure(int err) {
    ReportSystemError(err, IoKind::Write, place::kConsoleWrite, "console");
}

// What a failed screen write `err` (0: none) does to the run. A file being rewritten is
// finished first, so that it is never left half done because the screen went away; the
// failure stays with the screen (ScreenFailure) and is reported right after it.
void Checked(int err) {
    if (err != 0 && !BreaksDeferred()) ReportConsoleFailure(err);
}

}  // namespace

void ConsoleFlush() { Checked(ScreenFlush()); }

void ConsoleRedrawRow() {
    if (!ConsoleIsTerminal()) return;
    std::string row = "\r";
    row += ScreenRow();
    ConsoleWriteRaw(row);
    ConsoleFlush();
}

void ReportHeldConsoleFailure() {
    if (const int err = ScreenFailure(); err != 0) ReportConsoleFailure(err);
}

void ConsoleWriteRaw(std::string_view bytes) {
    CheckForBreak();
    Checked(ScreenWrite(bytes));
}

void ConsoleWrite(std::string_view text) {
    if (!ConsoleIsTerminal()) return ConsoleWriteRaw(text);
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
    std::string out;
    if (!ShapeTransientRow(row, last, out)) return;
    ConsoleWriteRaw(out);
    if (ConsoleIsTerminal()) ConsoleFlush();
}

void ClearScreen(bool scrollback) {
    if (!ConsoleIsTerminal()) return;
    ConsoleWriteRaw(scrollback ? kClearWithScrollback : "\x1b[H\x1b[2J");
    if (scrollback) MarkKeyOnScreen(false);
}
