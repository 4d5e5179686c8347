#include "console/console.h"

#include <string>

#include "console/breaks.h"
#include "console/row_fit.h"
#include "console/run_end.h"
#include "console/shown_text.h"
#include "platform/errors.h"
#include "platform/place_codes.h"

namespace {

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
    AppendShownText(shown, text);
    ConsoleWriteRaw(BreakAtBlanks(shown, ScreenColumn(), static_cast<std::size_t>(ConsoleColumns())));
}

void ConsoleEndLine() { ConsoleWriteRaw("\r\n"); }

void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    ConsoleEndLine();
}

void ConsoleWriteParagraph(std::initializer_list<std::string_view> lines) {
    const auto width = static_cast<std::size_t>(ConsoleColumns());
    bool fits = true;
    for (const std::string_view line : lines) fits = fits && TextColumns(line) <= width;
    if (fits || !ConsoleIsTerminal()) {
        for (const std::string_view line : lines) ConsoleWriteLine(line);
        return;
    }
    std::string joined;
    for (const std::string_view line : lines) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    ConsoleWriteLine(joined);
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
