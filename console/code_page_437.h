// The upper half of code page 437 (codes 128..255: accented letters, box drawing, Greek and
// mathematical signs) and the Unicode characters it shows. Pure.
#pragma once

#include <cstdint>

// The code page 437 code (128..255) whose glyph is `codePoint`, or 0 when the upper half has
// none. The lower half is never given: its glyphs share their codes with the control keys
// (13 Enter, 27 ESC), so a typed character must not turn into one of them.
int UpperCodePage437Code(std::uint32_t codePoint);
