// The usage text: the help screen of the dialogue and the output of `tolvanex --help`, which
// lists the options after it.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kHelpLineCount = 11;

// The eleven lines of the usage text, in order, without line ends.
extern const char* const kHelpLines[kHelpLineCount];

// The usage text as plain lines, each ended with a line feed (for standard output or error).
std::string UsageLines();

// What `tolvanex --help` writes: UsageLines(), a blank line, then one line or two for each
// option, each ended with a line feed and no longer than 79 columns.
std::string HelpText();
