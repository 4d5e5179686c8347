// Slow, literal table generation, written step by step from the algorithm's description and
// sharing no code with the program. Used to check the program and to produce vectors.
#pragma once

#include <cstdint>

#include "cipher/types.h"

// Output byte i, bit b := input byte (i + b) mod 16, bit b; moved one bit at a time.
CipherBlock RefPermuteBits(const CipherBlock& in);

// The window value of the first phase for a window starting at byte p0, mask m0, and of the
// second phase, gathered with the cursor exactly as described.
std::uint16_t RefWideWindow(const CipherBlock& state, unsigned p0, unsigned m0);
std::uint16_t RefNarrowWindow(const CipherBlock& state, unsigned p0, unsigned m0);

// One box from the running state, into box (round, position) of `tables`.
void RefBuildBox(const CipherBlock& state, unsigned round, unsigned position, InternalKeys& tables);

// The whole table set from a key, box by box, stirring the state after each.
void RefGenerateTables(const CipherKey& key, InternalKeys& tables);
