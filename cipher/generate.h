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

// Where a table generation stands: the running state and the box to build next. The
// caller owns the loop (StartGeneration, then GenerateNextBox until GenerationDone), so
// that it can do its own work, such as showing progress, between boxes.
struct TableGeneration {
    CipherBlock state;  // the key, stirred through every box built so far
    unsigned round;     // of the next box, 0..9; kRounds once all 160 are built
    unsigned position;  // of the next box, 0..15
};

// state := key, next box (0, 0). The key is not changed.
void StartGeneration(TableGeneration& generation, const CipherKey& key);

// True once all 160 boxes are built.
bool GenerationDone(const TableGeneration& generation);

// BuildBox then StirState for box (round, position), then moves on to the next box:
// positions 0..15 of a round in turn, then the next round. Must not be called once
// GenerationDone; the boxes already built are not read again.
void GenerateNextBox(TableGeneration& generation, InternalKeys& tables);

// The whole table set for `key`: GenerateNextBox from StartGeneration until GenerationDone,
// with nothing between the boxes. Depends on the key alone.
void GenerateTables(const CipherKey& key, InternalKeys& tables);
