// Fitting the program's texts to a narrow screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// `text` as lines of at most `width` characters (at least 1 is used): the text itself when
// it fits; else broken at the last blank that lets a line fit (the blanks there dropped), each
// further line starting with `indent` blanks; a word longer than a line is cut.
std::vector<std::string> WrapText(std::string_view text, std::size_t width, std::size_t indent);
