// The block transform as inline code for the cipher/*_x86.cpp files only (it needs -mavx2
// -mbmi2). Two forms: Encipher, tuned for the latency of one block (encryption is serial),
// and EncipherLanes, tuned for the throughput of several independent blocks (decryption).
//
// Encipher: the bit permutation is folded into a key-independent spread table: the permuted
// block is the OR over positions k of Spread(z_k) rotated by k bytes, where z_k is the
// substituted byte at k and Spread(v) holds bit b of v in byte (16 - b) mod 16. Only 8 of those 16 bytes can be set
// (bytes 9..15 and 0, contiguous when read cyclically), so each rotated copy falls into one or
// both 64-bit halves of the block and is read as one unaligned 8-byte load per half out of a
// zero-padded table. The whole round then runs in general registers with no vector moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "cipher/types.h"

// GCC's block vectoriser packs the OR trees below into vector registers through the stack,
// which doubles the latency of a round; the code is meant to stay in general registers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize", "no-tree-vectorize")
#endif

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

// Position k of a round with the boxes `boxes`: the substituted byte z_k and, unless this is
// the last round, its rotated spread value split into the low and high word of the next
// round's input. In the last round z_k itself is placed in its byte of the output.
template <bool last, unsigned k>
TOLVANEX_X86_INLINE void Leaf(const std::uint8_t* boxes, const std::uint8_t* spread,
                              std::uint64_t inLo, std::uint64_t inHi, std::uint64_t& lo,
                              std::uint64_t& hi) {
    const std::uint64_t word = k < 8 ? inLo : inHi;
    const std::uint32_t index = static_cast<std::uint32_t>(word >> (8 * (k % 8))) & 0xff;
    const std::uint32_t z = boxes[k * kBoxSize + index];
    if constexpr (last) {
        lo = k < 8 ? std::uint64_t{z} << (8 * (k % 8)) : 0;
        hi = k < 8 ? 0 : std::uint64_t{z} << (8 * (k % 8));
    } else {
        lo = LowPart<k>(spread, z);
        hi = HighPart<k>(spread, z);
    }
}

// OR over positions k0 .. k0 + count - 1, depth first so that few values are live at once.
template <bool last, unsigned k0, unsigned count>
TOLVANEX_X86_INLINE void Tree(const std::uint8_t* boxes, const std::uint8_t* spread,
                              std::uint64_t inLo, std::uint64_t inHi, std::uint64_t& lo,
                              std::uint64_t& hi) {
    if constexpr (count == 1) {
        Leaf<last, k0>(boxes, spread, inLo, inHi, lo, hi);
    } else {
        std::uint64_t lo1, hi1, lo2, hi2;
        Tree<last, k0, count / 2>(boxes, spread, inLo, inHi, lo1, hi1);
        Tree<last, k0 + count / 2, count / 2>(boxes, spread, inLo, inHi, lo2, hi2);
        lo = lo1 | lo2;
        hi = hi1 | hi2;
        // Opaque to the optimiser, which would otherwise turn the tree back into a chain.
        asm("" : "+r"(lo), "+r"(hi));
    }
}

// Replaces each of the N blocks (as little-endian word pairs) by its EncipherBlock image.
// The nine rounds followed by a permutation run as a loop: fully unrolled they measured no
// faster, at ten times the code (docs/performance.md, "Why encryption is where it is").
template <std::size_t N>
TOLVANEX_X86_INLINE void Encipher(const InternalKeys& tables, std::uint64_t (&lo)[N],
                                  std::uint64_t (&hi)[N]) {
    const auto* spread = reinterpret_cast<const std::uint8_t*>(kSpread.words);
    const std::uint8_t* boxes = tables.entries.data();
    const std::uint8_t* lastBoxes = boxes + (kRounds - 1) * kRoundSize;
#pragma GCC unroll 1
    for (; boxes != lastBoxes; boxes += kRoundSize)
        for (std::size_t j = 0; j < N; ++j) Tree<false, 0, 16>(boxes, spread, lo[j], hi[j], lo[j], hi[j]);
    for (std::size_t j = 0; j < N; ++j) Tree<true, 0, 16>(boxes, spread, lo[j], hi[j], lo[j], hi[j]);
}

// EncipherLanes: the substituted bytes are inserted straight from the boxes into a vector
// register, and the permutation is done on the whole block at once: bit plane b (bit b of
// every byte) rotated by b bytes towards byte 0. This leaves the integer units only the
// extraction of the indices, so several blocks in flight share the core well.
template <unsigned k>
TOLVANEX_X86_INLINE __m128i Insert(__m128i acc, const std::uint8_t* boxes, std::uint64_t lo,
                                   std::uint64_t hi) {
    const std::uint64_t word = k < 8 ? lo : hi;
    const std::uint32_t index = static_cast<std::uint32_t>(word >> (8 * (k % 8))) & 0xff;
    return _mm_insert_epi8(acc, boxes[k * kBoxSize + index], k);
}

// Bytes k0 .. k0 + 3 of one substitution layer, zero elsewhere.
template <unsigned k0>
TOLVANEX_X86_INLINE __m128i SubstituteFour(const std::uint8_t* boxes, std::uint64_t lo,
                                           std::uint64_t hi) {
    __m128i acc = _mm_setzero_si128();
    acc = Insert<k0>(acc, boxes, lo, hi);
    acc = Insert<k0 + 1>(acc, boxes, lo, hi);
    acc = Insert<k0 + 2>(acc, boxes, lo, hi);
    return Insert<k0 + 3>(acc, boxes, lo, hi);
}

template <unsigned b>
TOLVANEX_X86_INLINE __m128i Plane(__m128i z) {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(1u << b));
    if constexpr (b == 0) {
        return _mm_and_si128(z, mask);
    } else {
        // Byte i of the rotation is byte (i + b) mod 16 of z.
        return _mm_and_si128(_mm_alignr_epi8(z, z, b), mask);
    }
}

TOLVANEX_X86_INLINE __m128i PermuteVector(__m128i z) {
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(Plane<0>(z), Plane<1>(z)),
                                     _mm_or_si128(Plane<2>(z), Plane<3>(z))),
                        _mm_or_si128(_mm_or_si128(Plane<4>(z), Plane<5>(z)),
                                     _mm_or_si128(Plane<6>(z), Plane<7>(z))));
}

// Replaces each of the N blocks by its EncipherBlock image.
template <std::size_t N>
TOLVANEX_X86_INLINE void EncipherLanes(const InternalKeys& tables, __m128i (&y)[N]) {
    const std::uint8_t* boxes = tables.entries.data();
    for (unsigned r = 0; r < kRounds; ++r, boxes += kRoundSize)
        for (std::size_t j = 0; j < N; ++j) {
            const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(y[j]));
            const auto hi = static_cast<std::uint64_t>(_mm_extract_epi64(y[j], 1));
            const __m128i z = _mm_or_si128(
                _mm_or_si128(SubstituteFour<0>(boxes, lo, hi), SubstituteFour<4>(boxes, lo, hi)),
                _mm_or_si128(SubstituteFour<8>(boxes, lo, hi), SubstituteFour<12>(boxes, lo, hi)));
            y[j] = r + 1 < kRounds ? PermuteVector(z) : z;
        }
}

}  // namespace x86
