// Generation of the 160 substitution boxes from a key. Pure: no I/O, no allocation.
#pragma once

#include "cipher/types.h"

// Fills box (round, position) of `tables` with a permutation of 0..255 chosen by `state`:
// the values 255 down to 1 each take the free slot picked by a window of state bits, and 0
// takes the last free slot. `round` is 0..9, `position` 0..15. Reads no other box.
void BuildBox(const CipherBlock& state, unsigned round, unsigned position, InternalKeys& tables);

// Stirs the running state through the box just built: state := PermuteBits(state), then
// every byte j := entry (byte j) of box (round, position).
void StirState(CipherBlock& state, const InternalKeys& tables, unsigned round, unsigned position);

// The whole table set for `key`: the state starts as the key, and for round 0..9, position
// 0..15 in that order, BuildBox then StirState. Depends on the key alone.
void GenerateTables(const CipherKey& key, InternalKeys& tables);
