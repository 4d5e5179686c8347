// The count row under a file's announcing line: CR, the count right-aligned in 9 columns,
// then the direction's text; on a terminal, for a long file, also how far and how fast. The
// rows are run notes (state/run_notes.h): a quiet run writes none of them.
#pragma once

#include <cstdint>
#include <string>

#include "state/file_in_hand.h"

// The row shown after a block: " bytes decrypted. " or " bytes encrypted.  ".
// The final row of a file: " bytes decrypted.  " or " bytes encrypted.  ".
void FormatProgressRow(std::string& out, std::int64_t count, bool decrypting, bool final);

// Appends to a row that FormatProgressRow made (not the final one) the share done, the
// speed and the time left: the row is first padded to 28 columns behind its CR, then comes
// the percentage in 4 columns and "%", and, once `elapsedMs` is at least 200 and some bytes
// are done, two blanks, the speed ("512 MB/s", one decimal below 10 MB/s), two blanks and
// the time left as M:SS or H:MM:SS followed by " left". `length` must be above 0; a count
// above it shows as 100%.
void AppendProgressExtras(std::string& out, std::int64_t count, std::int64_t length, std::int64_t elapsedMs);

// Files at least this long show the extras on a terminal.
inline constexpr std::int64_t kLongFileBytes = std::int64_t{8} << 20;

// The text that answers the first break while a file is in hand.
inline constexpr const char* kStoppingNotice = "Stopping after this file; press Ctrl-C again to stop now.";

// Starts the display of one file of `length` bytes (-1: unknown) just after its announcing
// line, which it flushes so that a log shows which file is in hand.
void BeginFileProgress(std::int64_t length);

// Shows that `count` bytes of the file in hand are rewritten, in the direction of its pass
// (hand.decrypting; so for the rows below too). Off a terminal it writes nothing (the final
// or stopped row gives the count once). On a terminal the row is paced to the screen's
// refresh, with the extras for a long file where the screen is wide enough for all of them.
// The first time a break is seen pending (only one, of the kind that lets the file finish)
// it writes the row, ends the line and writes kStoppingNotice as a line of its own; the rows
// go on below it. A quiet run writes the notice alone, since it answers the break.
void ShowRunningRow(const FileInHand& hand, std::int64_t count);

// Writes the final row of the file in hand with `count` bytes, exactly its text, without a
// line end (a terminal first blanks a longer row shown before it).
void ShowFinalRow(const FileInHand& hand, std::int64_t count);

// Writes the exact count row of the file in hand, stopped early, without a line end, on a
// terminal and in a log alike.
void ShowStoppedRow(const FileInHand& hand, std::int64_t count);

// Ends the row that ShowFinalRow or ShowStoppedRow wrote (ConsoleEndLine); nothing in a quiet
// run, which writes no count rows.
void EndCountRow();

// A dry run's row for the file in hand in place of the final row: CR, `count` in 9 columns
// as there, then " bytes would be encrypted." (or decrypted), and the line end; nothing in
// a quiet run.
void ShowDryRunRow(const FileInHand& hand, std::int64_t count);
