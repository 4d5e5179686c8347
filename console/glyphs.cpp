/*
 * Maps a code to a view of a string literal, so the result stays valid for the whole run. A UTF-8
 * glyph here is three bytes but one column, so size() is not its width.
 */
#include "console/glyphs.h"

std::string_view Cp437Glyph(unsigned char code, bool utf8) {
    switch (code) {
        case 0x10: return utf8 ? "\u25BA" : ">";
        case 0xB9: return utf8 ? "\u2563" : "+";
        case 0xBA: return utf8 ? "\u2551" : "|";
        case 0xBB: return utf8 ? "\u2557" : "+";
        case 0xBC: return utf8 ? "\u255D" : "+";
        case 0xC8: return utf8 ? "\u255A" : "+";
        case 0xC9: return utf8 ? "\u2554" : "+";
        case 0xCA: return utf8 ? "\u2569" : "+";
        case 0xCB: return utf8 ? "\u2566" : "+";
        case 0xCC: return utf8 ? "\u2560" : "+";
        case 0xCD: return utf8 ? "\u2550" : "=";
        default: return "?";
    }
}
