// Writing bytes to a descriptor until all of them are stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"

// Writes all `size` bytes at `offset` (or at the current position when `offset` is
// kAtPosition), again after an interruption or a short write. Returns 0 or the errno
// (ENOSPC for a write that stored nothing).
int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes zeros over [from, to), 64 KiB a write at most. Returns 0 or the errno.
int WriteZerosAt(int fd, std::uint64_t from, std::uint64_t to);
