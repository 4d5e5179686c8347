// `tolvanex --help` and `tolvanex --version`: plain answers for scripts and users, given
// before the console starts, so that nothing is cleared and nothing is asked.
#pragma once

#include <string_view>

// True when the only argument is "--help" or "--version" (exactly, as typed).
bool IsInfoOption(std::string_view argument);

// Writes the usage text (each line ended with LF) for "--help", or "tolvanex " and the
// version and LF for "--version", to standard output. Returns the exit status: 0, or 1
// with a line on standard error when standard output cannot be written.
int AnswerInfoOption(std::string_view argument);
