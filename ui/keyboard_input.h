// The dialogue's keyboard: single keys, and the line-buffered input stream from which lines
// and numbers are read. Every read first shows the console's pending output; a break while
// waiting ends the run; a failing read ends it with the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One key without echo: its character code, or 0 and, on the next call, its scan code. When
// a line was typed since the last key was read, the keys typed ahead are dropped first (the
// rest of a pasted text must not answer the question), while the stream keeps what is left
// of its line.
int ReadAnswerKey();

// The rest of the current line of the input stream, its first `capacity` bytes kept, the
// rest and the line end dropped. Waits for a typed line only when nothing is left; when only
// the line end is left it returns the empty text at once.
std::string ReadStreamLine(std::size_t capacity);

// One number in the key number syntax: skips blanks and line ends (waiting for new lines as
// often as needed), takes the token up to the next blank or line end, which stays unread.
// A malformed token ends the run with the report, code 106.
std::int32_t ReadStreamNumber();

// Sets what is left of the current line aside and drops the keys typed ahead, so that the
// reads which follow take only lines typed from now on (a copy typed to confirm an entry).
// Must be followed by PutLineRestBack before it is called again.
void SetLineRestAside();

// Drops what is left of the lines read since SetLineRestAside; what was set aside becomes
// the rest of the current line again when `keep`, else it is dropped too. Both are wiped.
void PutLineRestBack(bool keep);
