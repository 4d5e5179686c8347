#include "ui/screen_pager.h"

#include "console/console.h"
#include "console/terminal.h"
#include "ui/keyboard_input.h"

namespace {

int g_linesOnScreen = 0;  // lines ended since the screen was last cleared

// The dialogue reads keys from its terminal; a command-line run never waits for one.
bool Paging() { return ConsoleIsTerminal() && TerminalFd() >= 0; }

}  // namespace

void WriteScreenLine(std::string_view bytes) {
    if (Paging() && g_linesOnScreen + 2 > ConsoleRows()) {
        ConsoleWrite("Press a key to continue . . .");
        if (ReadAnswerKey() == 0) ReadAnswerKey();
        ClearScreen(false);
        g_linesOnScreen = 0;
    }
    ConsoleWriteRaw(bytes);
    ConsoleEndLine();
    ++g_linesOnScreen;
}

bool PageHolds(int lines) { return !Paging() || lines + 1 <= ConsoleRows(); }
