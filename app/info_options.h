// `tolvanex --help` and `tolvanex --version`: plain answers for scripts and users, given
// before the console starts, so that nothing is cleared and nothing is asked.
#pragma once

#include <string_view>

// Writes the usage text and the options (HelpText) for "--help" or "-h", or "tolvanex " and the
// version and LF for "--version" or "-V", to standard output. Returns the exit status: 0, or 1
// with a line on standard error when standard output cannot be written.
int AnswerInfoOption(std::string_view argument);
