#include "cipher/block.h"

namespace {

// Little-endian loads and stores keep the portable path byte-exact on any host.
std::uint64_t LoadHalf(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void StoreHalf(std::uint8_t* p, std::uint64_t v) {
    for (unsigned i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bits of plane b (bit b of every byte) as a 64-bit mask over 8 bytes.
constexpr std::uint64_t PlaneMask(unsigned b) { return 0x0101010101010101ULL << b; }

}  // namespace

// Each bit plane b is rotated by b bytes towards byte 0. Working on the block as two
// little-endian 64-bit halves turns that into eight 128-bit byte rotations, each masked
// to its plane, with no per-bit loop.
CipherBlock PermuteBits(CipherBlock in) {
    const std::uint64_t lo = LoadHalf(in.data());
    const std::uint64_t hi = LoadHalf(in.data() + 8);
    std::uint64_t outLo = lo & PlaneMask(0);
    std::uint64_t outHi = hi & PlaneMask(0);
    for (unsigned b = 1; b < 8; ++b) {
        // Rotating the 128-bit value right by b bytes makes byte i hold input byte i + b.
        unsigned s = 8 * b;
        std::uint64_t rotLo = (lo >> s) | (hi << (64 - s));
        std::uint64_t rotHi = (hi >> s) | (lo << (64 - s));
        outLo |= rotLo & PlaneMask(b);
        outHi |= rotHi & PlaneMask(b);
    }
    CipherBlock out;
    StoreHalf(out.data(), outLo);
    StoreHalf(out.data() + 8, outHi);
    return out;
}

CipherBlock SubstituteLayer(const InternalKeys& tables, unsigned round, CipherBlock in) {
    CipherBlock out;
    const std::uint8_t* boxes = tables.entries.data() + round * kRoundSize;
    for (std::size_t k = 0; k < kBlockSize; ++k) out[k] = boxes[k * kBoxSize + in[k]];
    return out;
}

CipherBlock EncipherBlock(const InternalKeys& tables, CipherBlock in) {
    CipherBlock y = SubstituteLayer(tables, 0, in);
    for (unsigned r = 1; r < kRounds; ++r) y = SubstituteLayer(tables, r, PermuteBits(y));
    return y;
}
