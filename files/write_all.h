// Writing bytes to a descriptor until all of them are stored.
#pragma once

#include <cstddef>
#include <cstdint>

// The offset that stands for the file's current position (a stream such as standard input).
constexpr std::uint64_t kAtPosition = ~std::uint64_t{0};

// Writes `size` bytes at `offset` (or at the current position when `offset` is kAtPosition),
// again after an interruption or a short write, until all are stored or a write fails.
// Returns the count stored and sets `err` to the errno that stopped it (ENOSPC for a write
// that stored nothing), or 0.
std::size_t WriteUntilStored(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                             int& err);

// WriteUntilStored for a caller that needs only whether all was stored: returns 0 or the
// errno.
int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes zeros over [from, to), 64 KiB a write at most. Returns 0 or the errno.
int WriteZerosAt(int fd, std::uint64_t from, std::uint64_t to);
