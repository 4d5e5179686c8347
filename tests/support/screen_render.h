// A small terminal for the tests: plays what a program wrote to its terminal onto a screen
// of a given size, as an xterm-like terminal shows it, so that tests can check the rows a
// person sees rather than the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every row that was on the screen, in order: the rows that scrolled off the top or were
// cleared away (as they were then), then the rows of the screen at the end. Each row is its
// characters (UTF-8), its trailing blanks removed unless the row wrapped.
struct RenderedRows {
    std::vector<std::string> rows;
    // wrapped[i]: row i was full and the terminal went on with row i + 1 by itself (a wrap,
    // not a line end).
    std::vector<bool> wrapped;
};

// Plays `bytes` on a screen of `columns` by `rows` cells, cursor at the top left. Printable
// characters (a UTF-8 character takes one cell) are written at the cursor; a character behind
// the last column wraps to the next row first (the last column is taken, the wrap waits for
// the next character). CR goes to the first column, LF one row down (scrolling at the bottom),
// BS one column left; BEL and other controls do nothing. Of the escape sequences, ESC [ H and
// ESC [ row;col H move the cursor, ESC [ 2 J clears the screen and ESC [ K clears to the
// end of the row; others are skipped (ESC [ 3 J among them: every row seen is kept).
RenderedRows RenderTerminal(std::string_view bytes, int columns, int rows);
