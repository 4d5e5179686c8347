// The console as the program writes to it: the screen device (console/screen.h, whose
// queries come with this header) with the run's rules on top. Every write first notices a
// pending break, and a write that fails ends the run with the report, or, while a file is in
// hand, is held until the file is finished.
#pragma once

#include <initializer_list>
#include <string_view>

#include "console/screen.h"

// Writes text at the cursor. A pending break (not deferred) ends the run first. On a
// terminal, control characters are shown escaped so that a file name cannot drive the
// terminal (AppendShownText), and a word that would pass the screen's right edge starts the
// next row instead (BreakAtBlanks), so that no row is cut inside a word; elsewhere the bytes
// go out exactly as given.
void ConsoleWrite(std::string_view text);

// Writes the program's own control sequences unchanged (clearing, the title box).
void ConsoleWriteRaw(std::string_view bytes);

// CR LF.
void ConsoleEndLine();

// ConsoleWrite(text), then CR LF.
void ConsoleWriteLine(std::string_view text);

// Writes `lines` as one paragraph, each line ended: as given where the screen is wide enough
// for every one of them (and off a terminal); on a narrower terminal joined by single
// blanks and broken anew at blanks by ConsoleWrite, so that the paragraph fills its rows.
void ConsoleWriteParagraph(std::initializer_list<std::string_view> lines);

// A row that the next one overwrites (a running count): a carriage return, then printable
// ASCII. `last` marks the row that stays (the final count, the last generation line, the
// count of a stopped file). Off a terminal only the last row is written, so that a log
// holds every row once, in its final form. On a terminal a row is sent when a screen
// refresh has passed since the one before, or when it is the last (the first of a new run
// of rows, after a last one, is sent at once), and is flushed. On a terminal a row that is
// not the last is cut to fewer columns than the screen has, behind its last word that fits
// (FitRowLength), so it never wraps and the next carriage return finds its start; a row
// shorter than the one shown before it first blanks that one. A last row goes out whole:
// where it is wider than that, it goes on at a blank on the next row (BreakAtBlanks).
void ConsoleWriteTransient(std::string_view row, bool last);

// Writes out everything pending (checked). While breaks are deferred (a file in hand) a
// failure is held instead and the output dropped; ReportHeldConsoleFailure reports it.
void ConsoleFlush();

// Draws the row the cursor is on again from its start (ScreenRow), flushed: after the process
// went on from a stop, the shell's lines may have taken its place. Does nothing off a
// terminal.
void ConsoleRedrawRow();

// Ends the run with the report if a console failure was held; otherwise does nothing.
void ReportHeldConsoleFailure();

// Clears the screen and homes the cursor on a terminal (with `scrollback`, also the
// terminal's scrollback, which wipes a typed key: MarkKeyOnScreen is then reset). Off a
// terminal it writes nothing.
void ClearScreen(bool scrollback);
