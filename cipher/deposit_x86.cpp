/*
 * Rewrites the substitution tables into deposit boxes, 32 entries at a time. Every entry of the
 * rounds before the last becomes its DepositOrder image for its position modulo 8, looked up
 * through nibble tables built at compile time; the last round is copied unchanged.
 */
#include "cipher/keystream_x86.h"

namespace x86 {

namespace {

// DepositOrder(k, .) moves bits without mixing them, so it maps a byte to the OR of what it
// maps its two nibbles to: two 16-entry look-ups (`vpshufb`) per byte.
struct NibbleTables {
    alignas(16) std::uint8_t low[8][16];
    alignas(16) std::uint8_t high[8][16];
};

constexpr NibbleTables MakeNibbleTables() {
    NibbleTables t{};
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned n = 0; n < 16; ++n) {
            t.low[k][n] = DepositOrder(k, n);
            t.high[k][n] = DepositOrder(k, n << 4);
        }
    return t;
}

constexpr NibbleTables kNibbles = MakeNibbleTables();

// `vpshufb` looks up within each 128-bit lane separately, so both lanes need the whole row.
__m256i Broadcast(const std::uint8_t (&row)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

}  // namespace

void PrepareDepositBoxes(const InternalKeys& tables, DepositBoxes& boxes) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (std::size_t r = 0; r + 1 < kRounds; ++r)
        for (std::size_t k = 0; k < kBlockSize; ++k) {
            const __m256i low = Broadcast(kNibbles.low[k % 8]);
            const __m256i high = Broadcast(kNibbles.high[k % 8]);
            for (std::size_t x = 0; x < kBoxSize; x += 32) {
                const std::size_t at = TableIndex(r, k, x);
                const __m256i v =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.entries.data() + at));
                const __m256i lowNibbles = _mm256_and_si256(v, nibble);
                // The shift works on 16-bit units, so bits cross between bytes and the mask must
                // drop them: bytes 12 34 (hex) shift to 41 03, then mask to 01 03.
                const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
                _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.entries + at),
                                   _mm256_or_si256(_mm256_shuffle_epi8(low, lowNibbles),
                                                   _mm256_shuffle_epi8(high, highNibbles)));
            }
        }
    // No bit permutation follows the last round, so its entries stay plain.
    const std::size_t last = TableIndex(kRounds - 1, 0, 0);
    std::memcpy(boxes.entries + last, tables.entries.data() + last, kRoundSize);
}

}  // namespace x86
