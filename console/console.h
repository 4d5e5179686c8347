// The console: standard output in command-line mode, the controlling terminal in the
// dialogue. Output is buffered and written in large pieces; every write is checked.
#pragma once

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

// Writes text at the cursor. A pending break (not deferred) ends the run first. On a
// terminal, control characters other than BEL, BS, LF and CR are shown escaped so that a
// file name cannot drive the terminal; elsewhere the bytes go out exactly as given.
void ConsoleWrite(std::string_view text);

// Writes the program's own control sequences unchanged (clearing, the title box).
void ConsoleWriteRaw(std::string_view bytes);

// CR LF.
void ConsoleEndLine();

// ConsoleWrite(text), then CR LF.
void ConsoleWriteLine(std::string_view text);

// A row that the next one overwrites (a running count): a carriage return, then printable
// ASCII. `last` marks the row that stays (the final count, the last generation line, the
// count of a stopped file). Off a terminal only the last row is written, so that a log
// holds every row once, in its final form. On a terminal a row is sent when a screen
// refresh has passed since the one before, or when it is the last (the first of a new run
// of rows, after a last one, is sent at once), and is flushed. On a terminal a row that is
// not the last is cut to fewer columns than the screen has, so it never wraps and the next
// carriage return finds its start; a row shorter than the one shown before it first blanks
// that one. A last row goes out in full.
void ConsoleWriteTransient(std::string_view row, bool last);

// Writes out everything pending (checked). While breaks are deferred (a file in hand) a
// failure is held instead and the output dropped; ReportHeldConsoleFailure reports it.
void ConsoleFlush();

// Ends the run with the report if a console failure was held; otherwise does nothing.
void ReportHeldConsoleFailure();

// Clears the screen and homes the cursor on a terminal (with `scrollback`, also the
// terminal's scrollback). Off a terminal it writes nothing.
void ClearScreen(bool scrollback);

// Flushes what it can without reporting failure; for the exit paths. Idempotent.
void ReleaseConsole();
