// The program's own code page 437 glyphs (box lines, the number arrow) in the form the
// screen can show.
#pragma once

#include <string_view>

// The glyph of code page 437 `code`: its UTF-8 form when `utf8`, else an ASCII stand-in
// ("+" for corners and junctions, "=" and "|" for the double lines, ">" for the arrow).
// Covers the codes the program draws: 0x10, 0xB9, 0xBA, 0xBB, 0xBC, 0xC8, 0xC9, 0xCA,
// 0xCB, 0xCC, 0xCD; any other code gives "?".
std::string_view Cp437Glyph(unsigned char code, bool utf8);
