// Plain text on standard output outside the console (answers to --help and --version).
#pragma once

#include <string_view>

// Writes all of `text` to standard output. On failure writes one line naming the system's
// reason on standard error and returns false.
bool WritePlainOutput(std::string_view text);
