// A forward-only stream of text bytes, read one at a time: a whole text held in memory, or
// a file read in pieces so that a key file of any size costs a fixed amount of memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How much of a key file is ever read. The 32 numbers fit many times over; what lies beyond
// counts as absent, so that an endless source (a device, a stream that never ends) gives
// an end instead of a run that never does.
constexpr std::size_t kKeyTextLimit = std::size_t{64} * 1024;

struct TextStream {
    const std::uint8_t* data = nullptr;  // the bytes at hand
    std::size_t size = 0;
    std::size_t pos = 0;
    int fd = -1;                // file to refill from; -1: memory only, `data` is the whole text
    bool drained = false;       // the file has delivered its last byte
    std::size_t delivered = 0;  // bytes taken from the file so far, at most kKeyTextLimit
    std::array<std::uint8_t, 4096> buffer{};
};

// A stream over `size` bytes at `data`, which must outlive the stream.
TextStream MemoryTextStream(const std::uint8_t* data, std::size_t size);

// A stream over the open file `fd`, read from its current position. It ends where the file
// does or after kKeyTextLimit bytes, whichever comes first.
void AttachTextStream(TextStream& stream, int fd);

// The next byte (0..255) without consuming it, or -1 when the text has no byte left.
// Refilling from a file is checked: a failing read ends the run with the report, and a
// break while it waits for the file ends the run as a break.
int PeekTextByte(TextStream& stream);

// Consumes the byte that PeekTextByte returned. Must not be called at the end.
void SkipTextByte(TextStream& stream);
