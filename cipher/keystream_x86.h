// The block transform for several blocks at once, as inline code for the cipher/*_x86.cpp
// files only (it needs -mavx2 -mbmi2).
//
// The bit permutation is folded into a key-independent spread table: the permuted block is the
// OR over positions k of Spread(z_k) rotated by k bytes, where z_k is the substituted byte at k
// and Spread(v) holds bit b of v in byte (16 - b) mod 16. Only 8 of those 16 bytes can be set
// (bytes 9..15 and 0, contiguous when read cyclically), so each rotated copy falls into one or
// both 64-bit halves of the block and is read as one unaligned 8-byte load per half out of a
// zero-padded table. The whole round then runs in general registers with no vector moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/types.h"

#define TOLVANEX_X86_INLINE inline __attribute__((always_inline))

namespace x86 {

// Byte t (0..6) holds bit 7 - t of v in its place; byte 7 holds bit 0. This is Spread(v)
// read cyclically from byte 9 on.
constexpr std::uint64_t SpreadWord(unsigned v) {
    std::uint64_t w = 0;
    for (unsigned t = 0; t < 7; ++t) w |= std::uint64_t{v & (1u << (7 - t))} << (8 * t);
    return w | (std::uint64_t{v & 1u} << 56);
}

// Entry v occupies words 2v + 1; the even words are zero, so an 8-byte load at byte offset
// 16v + o (0 <= o <= 16) reads SpreadWord(v) shifted by whole bytes with zeros shifted in.
struct SpreadTable {
    alignas(64) std::uint64_t words[2 * 256 + 2];
};

constexpr SpreadTable MakeSpreadTable() {
    SpreadTable t{};
    for (unsigned v = 0; v < 256; ++v) t.words[2 * v + 1] = SpreadWord(v);
    return t;
}

inline constexpr SpreadTable kSpread = MakeSpreadTable();

TOLVANEX_X86_INLINE std::uint64_t LoadWord(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

TOLVANEX_X86_INLINE void StoreWord(void* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

// Byte offsets into entry v's 24-byte window for position k: the low and the high half of
// the rotated spread value. A negative value marks a half that is always zero.
constexpr int LowOffset(unsigned k) { return k == 15 ? -1 : (k == 0 ? 15 : 15 - int(k)); }
constexpr int HighOffset(unsigned k) { return k == 7 ? -1 : (k <= 7 ? 7 - int(k) : 23 - int(k)); }

template <unsigned k>
TOLVANEX_X86_INLINE std::uint64_t LowPart(const std::uint8_t* spread, std::uint32_t z) {
    if constexpr (LowOffset(k) < 0) {
        return 0;
    } else {
        return LoadWord(spread + 16 * std::size_t{z} + LowOffset(k));
    }
}

template <unsigned k>
TOLVANEX_X86_INLINE std::uint64_t HighPart(const std::uint8_t* spread, std::uint32_t z) {
    if constexpr (HighOffset(k) < 0) {
        return 0;
    } else {
        return LoadWord(spread + 16 * std::size_t{z} + HighOffset(k));
    }
}

// One substitution layer for one block held as two little-endian words.
template <unsigned round>
TOLVANEX_X86_INLINE void Substitute(const std::uint8_t* tables, std::uint64_t lo, std::uint64_t hi,
                                    std::uint32_t (&z)[16]) {
    const std::uint8_t* boxes = tables + round * kRoundSize;
    for (unsigned k = 0; k < 8; ++k) z[k] = boxes[k * kBoxSize + ((lo >> (8 * k)) & 0xff)];
    for (unsigned k = 0; k < 8; ++k) z[k + 8] = boxes[(k + 8) * kBoxSize + ((hi >> (8 * k)) & 0xff)];
}

template <unsigned... k>
TOLVANEX_X86_INLINE void PermuteFromSpread(const std::uint8_t* spread, const std::uint32_t (&z)[16],
                                           std::uint64_t& lo, std::uint64_t& hi,
                                           std::integer_sequence<unsigned, k...>) {
    std::uint64_t l[16] = {LowPart<k>(spread, z[k])...};
    std::uint64_t h[16] = {HighPart<k>(spread, z[k])...};
    // OR trees keep the dependency depth at four.
    for (unsigned w = 1; w < 16; w *= 2)
        for (unsigned i = 0; i < 16; i += 2 * w) {
            l[i] |= l[i + w];
            h[i] |= h[i + w];
        }
    lo = l[0];
    hi = h[0];
}

TOLVANEX_X86_INLINE void Pack(const std::uint32_t (&z)[16], std::uint64_t& lo, std::uint64_t& hi) {
    std::uint64_t l[8], h[8];
    for (unsigned k = 0; k < 8; ++k) {
        l[k] = std::uint64_t{z[k]} << (8 * k);
        h[k] = std::uint64_t{z[k + 8]} << (8 * k);
    }
    for (unsigned w = 1; w < 8; w *= 2)
        for (unsigned i = 0; i < 8; i += 2 * w) {
            l[i] |= l[i + w];
            h[i] |= h[i + w];
        }
    lo = l[0];
    hi = h[0];
}

template <unsigned round, std::size_t N>
TOLVANEX_X86_INLINE void Rounds(const std::uint8_t* tables, const std::uint8_t* spread,
                                std::uint64_t (&lo)[N], std::uint64_t (&hi)[N]) {
    std::uint32_t z[N][16];
    for (std::size_t j = 0; j < N; ++j) Substitute<round>(tables, lo[j], hi[j], z[j]);
    if constexpr (round + 1 == kRounds) {
        for (std::size_t j = 0; j < N; ++j) Pack(z[j], lo[j], hi[j]);
    } else {
        for (std::size_t j = 0; j < N; ++j)
            PermuteFromSpread(spread, z[j], lo[j], hi[j], std::make_integer_sequence<unsigned, 16>{});
        Rounds<round + 1>(tables, spread, lo, hi);
    }
}

// Replaces each of the N blocks (as little-endian word pairs) by its EncipherBlock image.
template <std::size_t N>
TOLVANEX_X86_INLINE void Encipher(const InternalKeys& tables, std::uint64_t (&lo)[N],
                                  std::uint64_t (&hi)[N]) {
    const auto* spread = reinterpret_cast<const std::uint8_t*>(kSpread.words);
    Rounds<0>(tables.entries.data(), spread, lo, hi);
}

}  // namespace x86
