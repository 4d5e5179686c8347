// The title box, the first thing every run shows.
#pragma once

// The title box: its 13 lines of 77 columns where the screen has room for them; on a
// narrower terminal one cell of 38 columns with the same texts (18 lines), or below that
// the texts alone, so that no border wraps. In the dialogue the lines keep within the
// screen's height (WriteScreenLine). The box glyphs are drawn as ConsoleGlyph gives them.
void ShowTitleBox();
