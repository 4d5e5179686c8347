// The chains' rounds on processors with AVX-512 (F, VL and BW), compiled for them alone and
// called only after X86WideSupported. The same throughput kernel as the one in
// chains_x86.cpp, but with twice the vector registers the sixteen lane masks stay in
// registers, and each share's AND and its OR into the round are one three-input logic
// instruction: 32 vector operations a block and round instead of 47, in two chains of eight
// so that the round's latency stays short.
//
// Only always-inline code of keystream_x86.h is used here: an out-of-line copy of anything
// compiled with these flags could be taken by the linker for the other files' calls.
#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

namespace {

using x86::HighWord;
using x86::IndexAt;
using x86::LowWord;

// The masks of the shares of the sixteen positions, in registers for the whole call.
struct Masks {
    __m128i at[kBlockSize];
};

// Position k's share alone, and ORed into `acc`.
template <unsigned k>
TOLVANEX_X86_INLINE __m128i FirstShare(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi,
                                       const Masks& m) {
    const __m128i z = _mm_set1_epi8(static_cast<char>(boxes[k * kBoxSize + IndexAt<k>(lo, hi)]));
    return _mm_and_si128(z, m.at[k]);
}

template <unsigned k>
TOLVANEX_X86_INLINE __m128i AddShare(__m128i acc, const std::uint8_t* boxes, std::uint64_t lo,
                                     std::uint64_t hi, const Masks& m) {
    const __m128i z = _mm_set1_epi8(static_cast<char>(boxes[k * kBoxSize + IndexAt<k>(lo, hi)]));
    return _mm_ternarylogic_epi64(acc, z, m.at[k], 0xF8);  // acc | (z & mask)
}

// The shares of positions k0 .. k0 + 7, one after another into one value.
template <unsigned k0>
TOLVANEX_X86_INLINE __m128i EightShares(const std::uint8_t* boxes, std::uint64_t lo, std::uint64_t hi,
                                        const Masks& m) {
    __m128i acc = FirstShare<k0>(boxes, lo, hi, m);
    acc = AddShare<k0 + 1>(acc, boxes, lo, hi, m);
    acc = AddShare<k0 + 2>(acc, boxes, lo, hi, m);
    acc = AddShare<k0 + 3>(acc, boxes, lo, hi, m);
    acc = AddShare<k0 + 4>(acc, boxes, lo, hi, m);
    acc = AddShare<k0 + 5>(acc, boxes, lo, hi, m);
    acc = AddShare<k0 + 6>(acc, boxes, lo, hi, m);
    return AddShare<k0 + 7>(acc, boxes, lo, hi, m);
}

// Replaces each of the N blocks by its EncipherBlock image, a round of every block at a time.
template <std::size_t N>
TOLVANEX_X86_INLINE void EncipherWide(const InternalKeys& tables, const Masks& m, __m128i (&y)[N]) {
    const std::uint8_t* boxes = tables.entries.data();
    const std::uint8_t* lastBoxes = boxes + (kRounds - 1) * kRoundSize;
#pragma GCC unroll 1
    for (; boxes != lastBoxes; boxes += kRoundSize) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < N; ++j) {
            const std::uint64_t lo = LowWord(y[j]), hi = HighWord(y[j]);
            y[j] = _mm_or_si128(EightShares<0>(boxes, lo, hi, m), EightShares<8>(boxes, lo, hi, m));
        }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
        const std::uint64_t lo = LowWord(y[j]), hi = HighWord(y[j]);
        y[j] = _mm_or_si128(
            _mm_or_si128(x86::SubstituteFour<0>(boxes, lo, hi), x86::SubstituteFour<4>(boxes, lo, hi)),
            _mm_or_si128(x86::SubstituteFour<8>(boxes, lo, hi), x86::SubstituteFour<12>(boxes, lo, hi)));
    }
}

template <std::size_t N>
void RunWide(const InternalKeys& tables, std::uint64_t* words, std::uint8_t** next, std::size_t steps) {
    Masks m;
    for (unsigned k = 0; k < kBlockSize; ++k)
        m.at[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(x86::kLaneMasks.words[k]));
    __m128i y[N];
    std::uint8_t* at[N];
    for (std::size_t j = 0; j < N; ++j) {
        y[j] = _mm_set_epi64x(static_cast<long long>(words[2 * j + 1]), static_cast<long long>(words[2 * j]));
        at[j] = next[j];
    }
    for (std::size_t s = 0; s < steps; ++s) {
        EncipherWide(tables, m, y);
        for (std::size_t j = 0; j < N; ++j) {
            auto* block = reinterpret_cast<__m128i*>(at[j]);
            y[j] = _mm_xor_si128(y[j], _mm_loadu_si128(block));
            _mm_storeu_si128(block, y[j]);
            at[j] += kBlockSize;
        }
    }
    for (std::size_t j = 0; j < N; ++j) {
        words[2 * j] = LowWord(y[j]);
        words[2 * j + 1] = HighWord(y[j]);
        next[j] = at[j];
    }
}

}  // namespace

bool X86WideSupported() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw");
}

void RunChainsWideX86(const InternalKeys& tables, std::uint64_t* words, std::uint8_t** next,
                      std::size_t count, std::size_t steps) {
    switch (count) {
        case 2: RunWide<2>(tables, words, next, steps); break;
        case 3: RunWide<3>(tables, words, next, steps); break;
        default: RunWide<4>(tables, words, next, steps); break;
    }
}
