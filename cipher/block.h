// The ZOR block transform: ten substitution layers with a bit permutation between them.
// Pure functions; no I/O, no global state.
#pragma once

#include "cipher/types.h"

// Output byte i, bit b := input byte (i + b) mod 16, bit b. A bijection on the 128 bits.
CipherBlock PermuteBits(CipherBlock in);

// Output byte k := entry in[k] of box (round, k). `round` must be 0..9.
CipherBlock SubstituteLayer(const InternalKeys& tables, unsigned round, CipherBlock in);

// SubstituteLayer(0), then nine times PermuteBits followed by SubstituteLayer(r).
// The portable path; EncipherBlockOn (cipher/engine.h) gives the same on every path.
CipherBlock EncipherBlock(const InternalKeys& tables, CipherBlock in);
