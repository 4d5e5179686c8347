// Fitting the console's text to the terminal's width: breaking written text at blanks and
// cutting a row that is rewritten in place. Pure: the caller knows the width and the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Columns that `text` takes on the screen: one for every byte that does not continue a
// UTF-8 character.
std::size_t TextColumns(std::string_view text);

// Where the cursor stands on its row after `column` columns were written since the row
// began on a screen `width` columns wide that wraps a full row: `column` itself when it fits,
// else the column on the last row the wrap reached (width, not 0, after a row filled exactly).
std::size_t ColumnOnRow(std::size_t column, std::size_t width);

// `text` (printable characters and blanks only) as written from `column` of a row on a screen
// `width` columns wide (at least 1 is used), so that no word is cut by the screen's right
// edge: before a word that would pass the edge and fits a row of its own, the row is ended
// with CR LF and the blanks in front of the word are dropped; blanks at the end of `text`
// that would pass the edge end the row instead. A word wider than a whole row is written
// where it stands and left to the terminal to wrap. `column` counts as ColumnOnRow takes it.
// Text that fits comes back unchanged.
std::string BreakAtBlanks(std::string_view text, std::size_t column, std::size_t width);

// How many bytes of `row` (printable ASCII, no control characters) to show in `room`
// columns: all of it when it fits; else the words that fit, cut behind the last of them
// (blanks at the cut dropped), or `room` bytes when not even the first word fits.
std::size_t FitRowLength(std::string_view row, std::size_t room);
