// Plain text outside the console: answers to --help and --version on standard output, the
// usage text on standard error after a refused command line.
#pragma once

#include <string_view>

// Writes all of `text` to standard output. On failure writes one line naming the system's
// reason on standard error and returns false.
bool WritePlainOutput(std::string_view text);

// Writes `text`, lines each ended by LF, to standard error, each line by WriteErrorLine; a
// failure there has nowhere to be told and is ignored.
void WritePlainError(std::string_view text);
