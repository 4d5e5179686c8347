/*
 * Turns a 64-bit seed into repeatable bytes, blocks and table sets. Callers that hold a TestRandom
 * share its state from call to call, so what a call returns depends on the draws made before it.
 * The functions that take a seed start a stream of their own, so the seed alone settles their
 * tables.
 */
#include "support/test_tables.h"

#include <utility>

std::uint64_t NextRandom(TestRandom& random) {
    std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::size_t RandomBelow(TestRandom& random, std::size_t bound) {
    // The remainder favours low values by a share of about bound / 2^64, which is negligible for
    // small bounds.
    return static_cast<std::size_t>(NextRandom(random) % bound);
}

std::vector<std::uint8_t> RandomBytes(TestRandom& random, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(NextRandom(random) >> 56);
    return bytes;
}

CipherBlock RandomBlock(TestRandom& random) {
    CipherBlock block;
    for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(NextRandom(random) >> 56);
    return block;
}

std::unique_ptr<InternalKeys> RandomTables(std::uint64_t seed) {
    TestRandom random{seed};
    auto tables = std::make_unique<InternalKeys>();
    for (std::uint8_t& b : tables->entries) b = static_cast<std::uint8_t>(NextRandom(random) >> 56);
    return tables;
}

std::unique_ptr<InternalKeys> PermutationTables(std::uint64_t seed) {
    TestRandom random{seed};
    auto tables = std::make_unique<InternalKeys>();
    for (std::size_t box = 0; box < kTableBytes / kBoxSize; ++box) {
        std::uint8_t* entries = tables->entries.data() + box * kBoxSize;
        for (std::size_t x = 0; x < kBoxSize; ++x) entries[x] = static_cast<std::uint8_t>(x);
        // Position x swaps with one in 0..x, x included; without x itself no entry could stay in
        // place and some orders would never come up.
        for (std::size_t x = kBoxSize - 1; x > 0; --x)
            std::swap(entries[x], entries[RandomBelow(random, x + 1)]);
    }
    return tables;
}

std::unique_ptr<InternalKeys> IdentityTables() {
    auto tables = std::make_unique<InternalKeys>();
    for (std::size_t i = 0; i < kTableBytes; ++i)
        tables->entries[i] = static_cast<std::uint8_t>(i % kBoxSize);
    return tables;
}
