#include "cipher/generate.h"

#include <cstdint>
#include <cstring>

#include "cipher/block.h"

namespace {

// The free slots of one box in ascending order. The slot search counts free slots, so the
// slot of a given rank is a direct look-up, and taking it closes the gap with one move of
// the slots above it.
struct FreeSlots {
    std::uint8_t slots[kBoxSize];
    unsigned count;
};

// The slot a value with target t goes to, which is then taken. For t >= 1 the t-th free
// slot counting from slot 1 (slot 0 never counts, so when it is free the rank moves up by
// one); for t = 0 the lowest free slot. The caller guarantees that enough slots are free.
unsigned TakeSlot(FreeSlots& free, unsigned t) {
    const unsigned zeroFree = unsigned{free.slots[0] == 0};
    const unsigned counted = unsigned{t != 0};
    const unsigned rank = t - counted + (counted & zeroFree);
    const unsigned slot = free.slots[rank];
    --free.count;
    std::memmove(free.slots + rank, free.slots + rank + 1, free.count - rank);
    return slot;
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
    FreeSlots free;
    for (unsigned x = 0; x < kBoxSize; ++x) free.slots[x] = static_cast<std::uint8_t>(x);
    free.count = kBoxSize;
    // Values 255..128: one window per state bit, the start moving one bit at a time.
    for (unsigned u = 0; u < 128; ++u) {
        const unsigned v = 255 - u;
        const unsigned t = v * WideWindow(state, u / 8, u % 8) / 255;
        box[TakeSlot(free, t)] = static_cast<std::uint8_t>(v);
    }
    // Values 127..1: windows over bits 0..6 only, the start wrapping over the bytes.
    for (unsigned u = 0; u < 127; ++u) {
        const unsigned v = 127 - u;
        const unsigned t = v * NarrowWindow(state, (u / 7) % kBlockSize, u % 7) / 127;
        box[TakeSlot(free, t)] = static_cast<std::uint8_t>(v);
    }
    box[TakeSlot(free, 0)] = 0;
}

void StirState(CipherBlock& state, const InternalKeys& tables, unsigned round, unsigned position) {
    const std::uint8_t* box = tables.entries.data() + TableIndex(round, position, 0);
    state = PermuteBits(state);
    for (auto& byte : state) byte = box[byte];
}

void StartGeneration(TableGeneration& generation, const CipherKey& key) {
    generation.state = key;
    generation.round = 0;
    generation.position = 0;
}

bool GenerationDone(const TableGeneration& generation) { return generation.round >= kRounds; }

void GenerateNextBox(TableGeneration& generation, InternalKeys& tables) {
    BuildBox(generation.state, generation.round, generation.position, tables);
    StirState(generation.state, tables, generation.round, generation.position);
    if (++generation.position == kBlockSize) {
        generation.position = 0;
        ++generation.round;
    }
}

void GenerateTables(const CipherKey& key, InternalKeys& tables) {
    TableGeneration generation;
    StartGeneration(generation, key);
    while (!GenerationDone(generation)) GenerateNextBox(generation, tables);
}
