// The opening screens of the dialogue (the title box and the help screen) kept within the
// terminal's height: when the next line would push the top of the screen away, the user
// is asked to press a key first and the screen is cleared.
#pragma once

#include <string_view>

// Writes `bytes` unchanged (the program's own text and glyphs) and ends the line. Before
// that, in the dialogue on a terminal, when the lines written since the screen was last
// cleared, this one and a prompt row below it would not fit the screen's height, it writes
// "Press a key to continue . . .", waits for a key (a key without a character code is read
// with its second code) and clears the screen. Elsewhere it only writes the line. The count
// starts with the run, whose first output clears the screen.
void WriteScreenLine(std::string_view bytes);

// True when `lines` lines written by WriteScreenLine on a cleared screen, and a prompt row
// below them, fit on one page, so that none of them goes to the next page; always true where
// WriteScreenLine does not page.
bool PageHolds(int lines);
