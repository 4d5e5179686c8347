// Text from outside the program (file names above all) as a terminal is to show it.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out` with every control character shown as a caret and a letter (^A,
// ^[, ^? for DEL) and a C1 control in UTF-8 form as '?', so that the text cannot move the
// cursor or drive the terminal; everything else is appended unchanged.
void AppendShownText(std::string& out, std::string_view text);
