/*
 * Computes the XXH64 hash. Input of 32 bytes or more runs through four lanes that are folded into
 * one accumulator, shorter input starts from the seed alone, and both then take the same tail and
 * final mixing. Checksums kept in a journal must match ones computed later, so the constants,
 * rotations and order of steps are fixed.
 */
#include "keys/checksum64.h"

#include <cstring>

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// `n` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t Rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// Little-endian loads, so that the checksum is the same on every machine.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Each byte is widened before its shift; as an int, a top byte of 0x80 or more would reach the
// sign bit.
std::uint64_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8 |
           static_cast<std::uint64_t>(p[2]) << 16 | static_cast<std::uint64_t>(p[3]) << 24;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
    return Rotl(lane + word * kPrime2, 31) * kPrime1;
}

std::uint64_t Merge(std::uint64_t acc, std::uint64_t lane) {
    return (acc ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t Checksum64(const void* data, std::size_t size, std::uint64_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::uint8_t* const end = p + size;
    std::uint64_t acc;
    if (size >= 32) {
        std::uint64_t v1 = seed + kPrime1 + kPrime2, v2 = seed + kPrime2, v3 = seed, v4 = seed - kPrime1;
        // Four independent lanes keep the multipliers busy.
        for (; end - p >= 32; p += 32) {
            v1 = Round(v1, Load64(p));
            v2 = Round(v2, Load64(p + 8));
            v3 = Round(v3, Load64(p + 16));
            v4 = Round(v4, Load64(p + 24));
        }
        acc = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
        acc = Merge(acc, v1);
        acc = Merge(acc, v2);
        acc = Merge(acc, v3);
        acc = Merge(acc, v4);
    } else {
        acc = seed + kPrime5;
    }
    acc += static_cast<std::uint64_t>(size);
    // What the lanes left, fewer than 32 bytes, goes in by falling width: of 47 bytes the lanes
    // take 32, then come one word of 8, one of 4 and 3 single bytes.
    for (; end - p >= 8; p += 8) acc = Rotl(acc ^ Round(0, Load64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        acc = Rotl(acc ^ (Load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) acc = Rotl(acc ^ (*p * kPrime5), 11) * kPrime1;
    // A multiplication carries a changed bit only upwards; the shifts between bring the high bits
    // down again.
    acc ^= acc >> 33;
    acc *= kPrime2;
    acc ^= acc >> 29;
    acc *= kPrime3;
    acc ^= acc >> 32;
    return acc;
}
