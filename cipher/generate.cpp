#include "cipher/generate.h"

#include <bit>
#include <cstdint>

#include "cipher/block.h"

namespace {

// The free slots of one box as a 256-bit set: bit x of word x / 64 is slot x.
struct FreeSlots {
    std::uint64_t words[4];
};

// Position of the set bit of rank `rank` (0 = lowest) in `word`; the word must hold more
// than `rank` set bits. Halving with popcounts keeps this to a few steps.
unsigned SelectInWord(std::uint64_t word, unsigned rank) {
    unsigned base = 0;
    for (unsigned width = 32; width >= 8; width /= 2) {
        const std::uint64_t low = word & ((std::uint64_t{1} << width) - 1);
        const auto lowCount = static_cast<unsigned>(std::popcount(low));
        if (rank >= lowCount) {
            rank -= lowCount;
            word >>= width;
            base += width;
        } else {
            word = low;
        }
    }
    for (unsigned i = 0; i < rank; ++i) word &= word - 1;
    return base + static_cast<unsigned>(std::countr_zero(word));
}

// The slot a value with target t goes to. For t >= 1 the t-th free slot counting from slot
// 1 (slot 0 never counts); for t = 0 the lowest free slot. The caller guarantees that
// enough free slots exist.
unsigned FindSlot(const FreeSlots& free, unsigned t) {
    unsigned rank = 0;
    std::uint64_t first = free.words[0];
    if (t > 0) {
        rank = t - 1;
        first &= ~std::uint64_t{1};
    }
    std::uint64_t word = first;
    for (unsigned w = 0;; word = free.words[++w]) {
        const auto count = static_cast<unsigned>(std::popcount(word));
        if (rank < count) return 64 * w + SelectInWord(word, rank);
        rank -= count;
    }
}

void Take(FreeSlots& free, std::uint8_t* box, unsigned slot, unsigned value) {
    free.words[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    box[slot] = static_cast<std::uint8_t>(value);
}

// The eight state bits starting at bit c0 of byte p0, each in its own bit position: bits
// c0..7 of byte p0 and bits 0..c0-1 of the next byte.
unsigned WideWindow(const CipherBlock& state, unsigned p0, unsigned c0) {
    const unsigned high = (0xFFu << c0) & 0xFFu;
    return (state[p0] & high) | (state[(p0 + 1) % kBlockSize] & ~high & 0xFFu);
}

// The seven bits 0..6 starting at bit c0 (0..6) of byte p0: bits c0..6 of byte p0 and bits
// 0..c0-1 of the byte three further on.
unsigned NarrowWindow(const CipherBlock& state, unsigned p0, unsigned c0) {
    const unsigned high = (0x7Fu << c0) & 0x7Fu;
    return (state[p0] & high) | (state[(p0 + 3) % kBlockSize] & ~high & 0x7Fu);
}

}  // namespace

void BuildBox(const CipherBlock& state, unsigned round, unsigned position, InternalKeys& tables) {
    std::uint8_t* box = tables.entries.data() + TableIndex(round, position, 0);
    FreeSlots free{{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}};
    // Values 255..128: one window per state bit, the start moving one bit at a time.
    for (unsigned u = 0; u < 128; ++u) {
        const unsigned v = 255 - u;
        const unsigned t = v * WideWindow(state, u / 8, u % 8) / 255;
        Take(free, box, FindSlot(free, t), v);
    }
    // Values 127..1: windows over bits 0..6 only, the start wrapping over the bytes.
    for (unsigned u = 0; u < 127; ++u) {
        const unsigned v = 127 - u;
        const unsigned t = v * NarrowWindow(state, (u / 7) % kBlockSize, u % 7) / 127;
        Take(free, box, FindSlot(free, t), v);
    }
    Take(free, box, FindSlot(free, 0), 0);
}

void StirState(CipherBlock& state, const InternalKeys& tables, unsigned round, unsigned position) {
    const std::uint8_t* box = tables.entries.data() + TableIndex(round, position, 0);
    state = PermuteBits(state);
    for (auto& byte : state) byte = box[byte];
}

void GenerateTables(const CipherKey& key, InternalKeys& tables) {
    CipherBlock state = key;
    for (unsigned r = 0; r < kRounds; ++r) {
        for (unsigned k = 0; k < kBlockSize; ++k) {
            BuildBox(state, r, k, tables);
            StirState(state, tables, r, k);
        }
    }
}
