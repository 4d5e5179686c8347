/*
 * Rewrites text in one pass over its bytes, adding to what `out` already holds.
 */
#include "console/shown_text.h"

void AppendShownText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '^';
            // ESC, 0x1B, gives 0x5B, '['; DEL plus 0x40 would be 0xBF, not ASCII, hence its own
            // case.
            out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            out += '?';  // a C1 control in UTF-8 form
            // The pair's second byte is used up here, or it would be appended raw.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}
