#include "ui/text_wrap.h"

#include <algorithm>

std::vector<std::string> WrapText(std::string_view text, std::size_t width, std::size_t indent) {
    width = std::max<std::size_t>(width, 1);
    indent = std::min(indent, width - 1);
    std::vector<std::string> lines;
    std::string line;
    while (true) {
        if (line.size() + text.size() <= width) {
            lines.push_back(line.append(text));
            return lines;
        }
        const std::size_t room = width - line.size();
        // A blank at `room` ends a line that fills the width exactly.
        std::size_t cut = text.find_last_of(' ', room);
        const bool atBlank = cut != std::string_view::npos && cut > 0 && text.find_first_not_of(' ') < cut;
        if (!atBlank) {
            lines.push_back(line.append(text.substr(0, room)));
            text.remove_prefix(room);
        } else {
            // The blanks around the break go: none ends a line or starts the next one.
            std::string_view head = text.substr(0, cut);
            head.remove_suffix(head.size() - (head.find_last_not_of(' ') + 1));
            lines.push_back(line.append(head));
            text.remove_prefix(cut);
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        }
        if (text.empty()) return lines;
        line.assign(indent, ' ');
    }
}
