// The screen device under the console: standard output in command-line mode, the controlling
// terminal in the dialogue. Output is buffered and written in large pieces; every write is
// checked, and a failure is returned to the caller, which decides what the run does
// (console/console.h). Nothing here ends the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Sends the console to standard output (command-line mode).
void OpenConsoleOnStdout();

// Sends the console to an already open terminal descriptor (the dialogue's /dev/tty).
void OpenConsoleOnDescriptor(int fd);

// True when the console is a terminal (coalescing of progress rows, clearing, escaping).
bool ConsoleIsTerminal();

// The screen's width and height in character cells: the terminal's size, asked anew on each
// call (so a resize counts from the next drawing on); 80 by 25 off a terminal or when the
// terminal does not tell.
int ConsoleColumns();
int ConsoleRows();

// The program's own code page 437 glyph `code` (see Cp437Glyph) as this console shows it:
// its UTF-8 form where the locale is UTF-8, else an ASCII stand-in. The locale is read
// when the console is opened; a terminal and a log follow the same rule.
std::string_view ConsoleGlyph(unsigned char code);

// Adds `bytes` to what is pending, written out once 64 KiB are (a piece that large goes out
// at once, after what was pending). Returns 0, or the errno of the write that failed here: the
// screen is broken from then on, what was pending is dropped and nothing more goes out.
int ScreenWrite(std::string_view bytes);

// Writes out everything pending, as ScreenWrite does on failure.
int ScreenFlush();

// The errno of the write that broke the screen; 0 while every write went out.
int ScreenFailure();

// On a terminal, what was written of the row the cursor is on since it began (after the last
// CR, LF or control sequence); empty off a terminal or when the row was too long to keep.
std::string_view ScreenRow();

// Shapes the transient row `row` (see ConsoleWriteTransient) into `out` and returns true when
// it is to be sent now; false when nothing goes out for it. Keeps what the screen shows.
bool ShapeTransientRow(std::string_view row, bool last, std::string& out);

// Columns written since the cursor last stood at the start of a row (a CR, an LF or the
// cursor's homing), counted from everything that passed through ScreenWrite; a row the
// terminal wrapped counts on (see ColumnOnRow).
std::size_t ScreenColumn();

// Tells the screen that output written around it (the echo of a typed line, which ends with
// the line's CR LF) left the cursor at the start of a row.
void ScreenEchoEndedRow();

// Makes way for a line that goes to descriptor `fd` around the screen: writes out what is
// pending and, where `fd` writes to the same terminal, file or pipe as the screen and the
// cursor is not at the start of a row, blanks a running transient row (it is drawn anew with
// the next one) or else ends the row with CR LF, so that the line starts at column 0 on a
// row of its own. Returns 0, or the errno of a failed write as ScreenFlush does.
int ScreenYieldRow(int fd);

// Flushes what it can without reporting failure; for the exit paths. Idempotent.
void ReleaseConsole();

// What clears a terminal's screen and its scrollback, and homes the cursor.
constexpr std::string_view kClearWithScrollback = "\x1b[H\x1b[2J\x1b[3J";

// Marks that the terminal shows typed key material (`shown`), or no longer does (a clearing
// with the scrollback has wiped it).
void MarkKeyOnScreen(bool shown);

// For the exit paths, before their last words: while the mark is set, adds
// kClearWithScrollback to what is pending and drops the mark, so that no end of the run
// leaves a typed key in view. Otherwise does nothing.
void WipeKeyFromScreen();
