#include "cipher/generate.h"

#include <array>
#include <cstdint>

#include "cipher/block.h"

namespace {

// The free slots of one box as a 256-bit set, bit x of word x / 64 being slot x, with the
// number of free slots in each word kept beside it.
struct FreeSlots {
    std::uint64_t words[4];
    unsigned counts[4];
};

constexpr std::uint64_t kOnesStep8 = 0x0101'0101'0101'0101ULL;
constexpr std::uint64_t kHighBits8 = 0x8080'8080'8080'8080ULL;

// Entry (rank << 8 | byte): position of the set bit of that rank in the byte.
constexpr std::array<std::uint8_t, 2048> MakeSelectInByte() {
    std::array<std::uint8_t, 2048> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned rank = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1u) table[rank++ << 8 | byte] = static_cast<std::uint8_t>(bit);
        }
    }
    return table;
}
constexpr std::array<std::uint8_t, 2048> kSelectInByte = MakeSelectInByte();

// Position of the set bit of rank `rank` (0 = lowest) in `word`, which holds more than
// `rank` set bits. Branch-free: per-byte bit counts, their running sums in one multiply,
// and a bytewise compare with the rank find the byte, a small table the bit in it.
unsigned SelectInWord(std::uint64_t word, unsigned rank) {
    std::uint64_t counts = word - ((word >> 1) & 0x5555'5555'5555'5555ULL);
    counts = (counts & 0x3333'3333'3333'3333ULL) + ((counts >> 2) & 0x3333'3333'3333'3333ULL);
    counts = (counts + (counts >> 4)) & 0x0F0F'0F0F'0F0F'0F0FULL;
    const std::uint64_t sums = counts * kOnesStep8;  // byte b: set bits in bytes 0..b
    // High bit of byte b set where rank >= sums of byte b, i.e. the bit lies further up.
    const std::uint64_t below = ((rank * kOnesStep8 | kHighBits8) - sums) & kHighBits8;
    const unsigned place = static_cast<unsigned>(((below >> 7) * kOnesStep8) >> 56) * 8;
    const unsigned before = static_cast<unsigned>((sums << 8 >> place) & 0xFF);
    const unsigned byte = static_cast<unsigned>((word >> place) & 0xFF);
    return place + kSelectInByte[(rank - before) << 8 | byte];
}

// The slot a value with target t goes to. For t >= 1 the t-th free slot counting from slot
// 1 (slot 0 never counts); for t = 0 the lowest free slot. The caller guarantees that
// enough free slots exist.
unsigned FindSlot(const FreeSlots& free, unsigned t) {
    const unsigned zeroFree = static_cast<unsigned>(free.words[0] & 1u);
    unsigned rank = t > 0 ? t - 1 + zeroFree : 0;  // rank among all free slots
    const unsigned upTo1 = free.counts[0];
    const unsigned upTo2 = upTo1 + free.counts[1];
    const unsigned upTo3 = upTo2 + free.counts[2];
    const unsigned before[4] = {0, upTo1, upTo2, upTo3};
    const unsigned w = unsigned{rank >= upTo1} + unsigned{rank >= upTo2} + unsigned{rank >= upTo3};
    return 64 * w + SelectInWord(free.words[w], rank - before[w]);
}

void Take(FreeSlots& free, std::uint8_t* box, unsigned slot, unsigned value) {
    free.words[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    --free.counts[slot / 64];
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
    FreeSlots free{{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}},
                   {64, 64, 64, 64}};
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
