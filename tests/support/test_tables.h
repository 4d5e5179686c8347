// Deterministic table sets and byte strings for cipher tests, from a 64-bit seed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cipher/types.h"

// A small deterministic generator (splitmix64); the same seed gives the same stream on
// every host.
struct TestRandom {
    std::uint64_t state;
};
std::uint64_t NextRandom(TestRandom& random);
// Uniform in 0..bound-1 (bound > 0).
std::size_t RandomBelow(TestRandom& random, std::size_t bound);
std::vector<std::uint8_t> RandomBytes(TestRandom& random, std::size_t count);
CipherBlock RandomBlock(TestRandom& random);

// Every one of the 40960 bytes drawn from the seed's stream: boxes need not be permutations.
std::unique_ptr<InternalKeys> RandomTables(std::uint64_t seed);
// Every box a permutation of 0..255 (Fisher-Yates over the seed's stream), like generated keys.
std::unique_ptr<InternalKeys> PermutationTables(std::uint64_t seed);
// Every box the identity.
std::unique_ptr<InternalKeys> IdentityTables();
