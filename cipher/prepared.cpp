#include "cipher/prepared.h"

#include <cstring>

namespace {

// DepositOrder(k, z) is z with its bits reversed (bit j from bit 7 - j), then rotated right
// by (7 - k) mod 8 within the byte; done here for the eight bytes of a word at once, which
// the compiler also spreads over vector registers where it can.
std::uint64_t ReverseBits(std::uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    return ((w >> 4) & 0x0f0f0f0f0f0f0f0fu) | ((w & 0x0f0f0f0f0f0f0f0fu) << 4);
}

// Each byte rotated right by `s` (0 .. 7).
std::uint64_t RotateBytes(std::uint64_t w, unsigned s) {
    const std::uint64_t low = 0x0101010101010101u * (0xffu >> s);  // the bits that move down
    return ((w >> s) & low) | ((w << ((8 - s) % 8)) & ~low);
}

static_assert(DepositOrder(0, 0x01) == 0x01 && DepositOrder(7, 0x01) == 0x80 &&
              DepositOrder(3, 0x10) == 0x80);

}  // namespace

void PrepareTables(const InternalKeys& tables, PreparedTables& prepared) {
    for (std::size_t r = 0; r + 1 < kRounds; ++r)
        for (std::size_t k = 0; k < kBlockSize; ++k) {
            const unsigned s = (7 - k % 8) % 8;
            const std::size_t at = TableIndex(r, k, 0);
            for (std::size_t x = 0; x < kBoxSize; x += 8) {
                std::uint64_t w;
                std::memcpy(&w, tables.entries.data() + at + x, sizeof w);
                w = RotateBytes(ReverseBits(w), s);
                std::memcpy(prepared.entries + at + x, &w, sizeof w);
            }
        }
    const std::size_t last = TableIndex(kRounds - 1, 0, 0);
    std::memcpy(prepared.entries + last, tables.entries.data() + last, kRoundSize);
}
