// The table set laid out for the fast path's encryption kernel, prepared once per run. Pure:
// no I/O, no allocation; the memory is the caller's (the program's is a locked secret
// buffer, wiped with the other key material at every end of the run).
#pragma once

#include <cstdint>

#include "cipher/types.h"

// Entry z of a box at position k in the prepared layout: bit j is bit (k - j) mod 8 of z,
// the bit that the kernel's deposit for position k puts into byte j of its word
// (cipher/keystream_x86.h). A bijection on bytes for each k.
constexpr std::uint8_t DepositOrder(unsigned k, unsigned z) {
    unsigned s = 0;
    for (unsigned j = 0; j < 8; ++j) s |= ((z >> ((k + 8 - j) % 8)) & 1u) << j;
    return static_cast<std::uint8_t>(s);
}

// The boxes of rounds 0 .. 8 with every entry in deposit order for its position
// (DepositOrder(k, entry)), those of the last round as they are. Same indexing as
// InternalKeys. As secret as the tables it is made from.
struct PreparedTables {
    alignas(64) std::uint8_t entries[kTableBytes];
};

// Fills `prepared` from `tables` (about 5 µs). Touches no other memory.
void PrepareTables(const InternalKeys& tables, PreparedTables& prepared);
