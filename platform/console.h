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

// A row that the next one overwrites at once (the progress count). Off a terminal it is
// written like any text. On a terminal it is sent only when a screen refresh has passed
// since the last one, unless `force` is set; what is sent is flushed at once.
void ConsoleWriteTransient(std::string_view row, bool force);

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
