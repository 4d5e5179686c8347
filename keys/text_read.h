// Reading a text file in pieces for the key number reader.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to `size` bytes from `fd` into `buffer` and returns how many arrived; 0 means the
// file has no more. It waits for input first, so `fd` may be non-blocking (a pipe).
// Interrupted reads are repeated; a break, pending or arriving while the read waits, ends
// the run (status 255). A failing read ends the run with the
// run-time error report (place kKeyFileRead, code mapped from errno).
std::size_t ReadTextChunk(int fd, std::uint8_t* buffer, std::size_t size);
