// The dialogue's keyboard: single keys, and the line-buffered input stream from which lines
// and numbers are read. Every read first shows the console's pending output; a break while
// waiting ends the run; a failing read ends it with the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One key without echo: its character code, or 0 and, on the next call, its scan code.
int ReadAnswerKey();

// The rest of the current line of the input stream, its first `capacity` bytes kept, the
// rest and the line end dropped. Waits for a typed line only when nothing is left; when only
// the line end is left it returns the empty text at once.
std::string ReadStreamLine(std::size_t capacity);

// One number in the key number syntax: skips blanks and line ends (waiting for new lines as
// often as needed), takes the token up to the next blank or line end, which stays unread.
// A malformed token ends the run with the report, code 106.
std::int32_t ReadStreamNumber();
