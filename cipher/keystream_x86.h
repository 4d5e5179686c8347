// The block transform as inline code for the cipher/*_x86.cpp files only (it needs -mavx2
// -mbmi2). Two forms: Encipher, tuned for the latency of one block (encryption is serial),
// and EncipherLanes, tuned for the throughput of several independent blocks (decryption, and
// the encryption of several files at once, one block of each in flight).
//
// Encipher works on the block as two little-endian 64-bit words and folds the bit
// permutation into the box look-ups: write the round's substituted bytes as z_0 .. z_15.
// The word PL whose byte j, bit b is bit b of z_((j + b) mod 8) takes from each of z_0 ..
// z_7 exactly one bit per byte, so it is the OR of eight bit deposits (`pdep`), one per
// substituted byte; PH is the same for z_8 .. z_15. Output byte i < 8, bit b of the
// permutation is bit b of z_(i + b): a bit of PL where i + b < 8, else the same bit of PH; the
// high word is the other way round. So one fixed mask selects both words from PL and PH.
// A deposit places the lowest bits of its source in ascending order, which is not the
// order of z's bits; so the rounds before the last read their boxes from a copy whose
// entries are stored with their bits already in deposit order (PreparedTables, made once
// per run by PrepareTables in cipher/prepared.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "cipher/prepared.h"
#include "cipher/types.h"

// GCC's block vectoriser packs the OR trees below into vector registers through the stack,
// which doubles the latency of a round; the code is meant to stay in general registers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize", "no-tree-vectorize")
#endif

#define TOLVANEX_X86_INLINE inline __attribute__((always_inline))

namespace x86 {

// The deposit mask of byte position k (the same for k and k + 8): one bit in each byte j,
// bit (k - j) mod 8, where bit (k - j) mod 8 of z_k belongs in the packed word.
constexpr std::uint64_t DepositMask(unsigned k) {
    std::uint64_t m = 0;
    for (unsigned j = 0; j < 8; ++j) m |= std::uint64_t{1} << (8 * j + (k + 8 - j) % 8);
    return m;
}

// Byte i of the low output word takes bits 0 .. 7 - i from PL (bit b where i + b < 8).
constexpr std::uint64_t LowFromFirst() {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < 8; ++i) m |= std::uint64_t{(1u << (8 - i)) - 1} << (8 * i);
    return m;
}

TOLVANEX_X86_INLINE std::uint64_t LoadWord(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

TOLVANEX_X86_INLINE void StoreWord(void* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The deposit masks of positions 0 .. 7, read from memory by the deposits themselves: held
// in registers they crowd out the round's values, and the compiler then rebuilds them in
// every round (docs/performance.md, "Indices as their deposits arrive").
alignas(64) inline constexpr std::uint64_t kDepositMasks[8] = {DepositMask(0), DepositMask(1), DepositMask(2),
                                                               DepositMask(3), DepositMask(4), DepositMask(5),
                                                               DepositMask(6), DepositMask(7)};

// The keystream of one block (two little-endian words) XORed into the n (1..16) bytes at p.
inline void XorTail(std::uint8_t* p, std::size_t n, std::uint64_t lo, std::uint64_t hi) {
    std::uint8_t key[kBlockSize];
    StoreWord(key, lo);
    StoreWord(key + 8, hi);
    for (std::size_t i = 0; i < n; ++i) p[i] ^= key[i];
}

// Keeps the optimiser from merging or reordering what is built around `v`.
TOLVANEX_X86_INLINE std::uint64_t Opaque(std::uint64_t v) {
    asm("" : "+r"(v));
    return v;
}

// Bits 8 .. 15 of `w`, read from a high-byte register, which takes no shift.
TOLVANEX_X86_INLINE std::uint32_t SecondByte(std::uint64_t w) {
    std::uint32_t r;
    asm("movzbl %h1, %0" : "=R"(r) : "Q"(w));
    return r;
}

// The eight bytes of `w` as indices. Three shifts, not seven: the shift units are the ones
// the deposits use, and each byte is one step from `w` or from one of its shifted copies.
struct WordBytes {
    std::uint32_t at[8];
};

TOLVANEX_X86_INLINE WordBytes BytesOf(std::uint64_t w) {
    const std::uint64_t w16 = Opaque(w >> 16), w32 = Opaque(w >> 32), w48 = Opaque(w >> 48);
    return WordBytes{{static_cast<std::uint32_t>(w & 0xff), SecondByte(w),
                      static_cast<std::uint32_t>(w16 & 0xff), SecondByte(w16),
                      static_cast<std::uint32_t>(w32 & 0xff), SecondByte(w32),
                      static_cast<std::uint32_t>(w48 & 0xff), static_cast<std::uint32_t>(w >> 56)}};
}

// Position k's share of PL (k < 8) or PH in a round before the last.
template <unsigned k>
TOLVANEX_X86_INLINE std::uint64_t Deposit(const std::uint8_t* boxes, std::uint32_t index) {
    std::uint64_t r;
    asm("pdepq %2, %1, %0"
        : "=r"(r)
        : "r"(std::uint64_t{boxes[k * kBoxSize + index]}), "m"(kDepositMasks[k % 8]));
    return r;
}

// The OR of the deposits of positions k0 .. k0 + 3, indices taken from `index` + k0.
template <unsigned k0>
TOLVANEX_X86_INLINE std::uint64_t FourDeposits(const std::uint8_t* boxes, const std::uint32_t* index) {
    const std::uint64_t a = Opaque(Deposit<k0>(boxes, index[k0]) | Deposit<k0 + 1>(boxes, index[k0 + 1]));
    const std::uint64_t b =
        Opaque(Deposit<k0 + 2>(boxes, index[k0 + 2]) | Deposit<k0 + 3>(boxes, index[k0 + 3]));
    return Opaque(a | b);
}

// The input byte at position k of a round that reads it from the two words of the block.
template <unsigned k>
TOLVANEX_X86_INLINE std::uint32_t IndexAt(std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t word = k < 8 ? lo : hi;
    return static_cast<std::uint32_t>(word >> (8 * (k % 8))) & 0xff;
}

// The last round's substituted bytes k0 .. k0 + count - 1 in their places in the output
// word; depth first so that few values are live at once.
template <unsigned k0, unsigned count>
TOLVANEX_X86_INLINE std::uint64_t LastRound(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi) {
    if constexpr (count == 1) {
        return std::uint64_t{boxes[k0 * kBoxSize + IndexAt<k0>(lo, hi)]} << (8 * (k0 % 8));
    } else {
        // Opaque, or the optimiser turns the tree back into a chain.
        return Opaque(LastRound<k0, count / 2>(boxes, lo, hi) |
                      LastRound<k0 + count / 2, count / 2>(boxes, lo, hi));
    }
}

// Replaces the block (as a little-endian word pair) by its EncipherBlock image under the
// tables that `prepared` was made from (PrepareTables). The nine rounds followed by a permutation run as
// a loop: fully unrolled, the kernel before this one measured no faster at ten times the
// code (docs/performance.md, "The spread-table kernel before").
//
// A round's deposits go one at a time through one unit, so the next round starts on each
// index as soon as the deposits it needs are in, not when the whole block is: index 0 is
// byte 0 of PL and index 8 byte 0 of PH; byte i of the low word takes from PH positions
// 8 .. 7 + i only, so indices 1 .. 4 come from the low word built with positions 8 .. 11
// alone, and the low word never waits for position 15, the last deposit of a round.
TOLVANEX_X86_INLINE void Encipher(const PreparedTables& prepared, std::uint64_t& lo, std::uint64_t& hi) {
    constexpr std::uint64_t fromFirst = LowFromFirst();
    // l, h: the round's input; early: l with PH's positions 8 .. 11 alone; first, second:
    // PL and PH of the round before.
    std::uint64_t l = lo, h = hi, early = lo, first = lo, second = hi;
    const std::uint8_t* boxes = prepared.entries;
    const std::uint8_t* lastBoxes = boxes + (kRounds - 1) * kRoundSize;
#pragma GCC unroll 1
    for (; boxes != lastBoxes; boxes += kRoundSize) {
        const WordBytes low = BytesOf(l), soon = BytesOf(early), high = BytesOf(h);
        const std::uint32_t index[16] = {static_cast<std::uint32_t>(first & 0xff),
                                         soon.at[1],
                                         soon.at[2],
                                         soon.at[3],
                                         soon.at[4],
                                         low.at[5],
                                         low.at[6],
                                         low.at[7],
                                         static_cast<std::uint32_t>(second & 0xff),
                                         high.at[1],
                                         high.at[2],
                                         high.at[3],
                                         high.at[4],
                                         high.at[5],
                                         high.at[6],
                                         high.at[7]};
        first = Opaque(FourDeposits<0>(boxes, index) | FourDeposits<4>(boxes, index));
        const std::uint64_t secondA = FourDeposits<8>(boxes, index);
        const std::uint64_t secondB =
            Opaque(Opaque(Deposit<12>(boxes, index[12]) | Deposit<13>(boxes, index[13])) |
                   Deposit<14>(boxes, index[14]));
        const std::uint64_t last = Deposit<15>(boxes, index[15]);
        early = Opaque((first & fromFirst) | (secondA & ~fromFirst));
        second = Opaque(Opaque(secondA | secondB) | last);
        l = Opaque(early | (secondB & ~fromFirst));
        h = (second & fromFirst) | (first & ~fromFirst);
    }
    lo = LastRound<0, 8>(boxes, l, h);
    hi = LastRound<8, 8>(boxes, l, h);
}

// EncipherLanes: the rounds before the last broadcast each substituted byte from its box into
// every byte of a vector register and keep of it only the bits the permutation puts where
// (one 16-byte mask per position: the bit plane b of the block is rotated by b bytes towards
// byte 0, so bit b of z_k lands in byte (k - b) mod 16); the round is the OR of the sixteen.
// This leaves the integer units only the extraction of the indices, so several blocks in
// flight share the core well. The last round inserts its bytes as they are.
struct LaneMasks {
    alignas(16) std::uint64_t words[kBlockSize][2];
};

constexpr LaneMasks MakeLaneMasks() {
    LaneMasks t{};
    for (unsigned k = 0; k < kBlockSize; ++k)
        for (unsigned b = 0; b < 8; ++b) {
            const unsigned i = (k + kBlockSize - b) % kBlockSize;  // the byte that takes bit b of z_k
            t.words[k][i / 8] |= std::uint64_t{1} << (8 * (i % 8) + b);
        }
    return t;
}

inline constexpr LaneMasks kLaneMasks = MakeLaneMasks();

// Position k's share of the permuted block.
template <unsigned k>
TOLVANEX_X86_INLINE __m128i Spread(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi) {
    const __m128i z = _mm_set1_epi8(static_cast<char>(boxes[k * kBoxSize + IndexAt<k>(lo, hi)]));
    return _mm_and_si128(z, _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks.words[k])));
}

// The OR of the shares of positions k0 .. k0 + count - 1.
template <unsigned k0, unsigned count>
TOLVANEX_X86_INLINE __m128i SpreadTree(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi) {
    if constexpr (count == 1) {
        return Spread<k0>(boxes, lo, hi);
    } else {
        return _mm_or_si128(SpreadTree<k0, count / 2>(boxes, lo, hi),
                            SpreadTree<k0 + count / 2, count / 2>(boxes, lo, hi));
    }
}

template <unsigned k>
TOLVANEX_X86_INLINE __m128i Insert(__m128i acc, const std::uint8_t* boxes, std::uint64_t lo,
                                   std::uint64_t hi) {
    return _mm_insert_epi8(acc, boxes[k * kBoxSize + IndexAt<k>(lo, hi)], k);
}

// Bytes k0 .. k0 + 3 of one substitution layer, zero elsewhere.
template <unsigned k0>
TOLVANEX_X86_INLINE __m128i SubstituteFour(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi) {
    __m128i acc = _mm_setzero_si128();
    acc = Insert<k0>(acc, boxes, lo, hi);
    acc = Insert<k0 + 1>(acc, boxes, lo, hi);
    acc = Insert<k0 + 2>(acc, boxes, lo, hi);
    return Insert<k0 + 3>(acc, boxes, lo, hi);
}

// A block in a vector register as its two little-endian words.
TOLVANEX_X86_INLINE std::uint64_t LowWord(__m128i v) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}
TOLVANEX_X86_INLINE std::uint64_t HighWord(__m128i v) {
    return static_cast<std::uint64_t>(_mm_extract_epi64(v, 1));
}

// Replaces each of the N blocks by its EncipherBlock image.
template <std::size_t N>
TOLVANEX_X86_INLINE void EncipherLanes(const InternalKeys& tables, __m128i (&y)[N]) {
    const std::uint8_t* boxes = tables.entries.data();
    for (unsigned r = 0; r + 1 < kRounds; ++r, boxes += kRoundSize)
        for (std::size_t j = 0; j < N; ++j) y[j] = SpreadTree<0, 16>(boxes, LowWord(y[j]), HighWord(y[j]));
    for (std::size_t j = 0; j < N; ++j) {
        const std::uint64_t lo = LowWord(y[j]), hi = HighWord(y[j]);
        y[j] =
            _mm_or_si128(_mm_or_si128(SubstituteFour<0>(boxes, lo, hi), SubstituteFour<4>(boxes, lo, hi)),
                         _mm_or_si128(SubstituteFour<8>(boxes, lo, hi), SubstituteFour<12>(boxes, lo, hi)));
    }
}

}  // namespace x86
