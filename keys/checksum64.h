// A fast 64-bit checksum of a byte range, not a cryptographic one: the run journal keeps one
// for each 512-byte sector of a file's old contents, to tell after a crash whether a sector
// was rewritten already. Four lanes of multiply-and-rotate over 8-byte words, then a mixing
// of the tail and of the length; a change of any byte changes the result but for a chance
// of about 2^-64.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of `size` bytes at `data` under `seed` (different seeds give unrelated
// checksums). The same bytes and seed give the same result on every machine.
std::uint64_t Checksum64(const void* data, std::size_t size, std::uint64_t seed);
