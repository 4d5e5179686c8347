// A deliberately slow, literal transcription of the ZOR block transform and of one cipher
// feedback step, bit by bit, written independently of cipher/ to check it. Uses only the
// value types of cipher/types.h.
#pragma once

#include <cstddef>

#include "cipher/types.h"

namespace reference {

// Output byte i, bit b := input byte (i + b) mod 16, bit b, one bit at a time.
CipherBlock PermuteBits(const CipherBlock& in);

// Output byte k := entry in[k] of box (round, k), read as round*4096 + k*256 + in[k].
CipherBlock SubstituteLayer(const InternalKeys& tables, unsigned round, const CipherBlock& in);

// Layer 0, then for rounds 1..9 the permutation followed by that round's layer.
CipherBlock EncipherBlock(const InternalKeys& tables, const CipherBlock& in);

// One feedback step on n bytes (1..16); the register receives the ciphertext block.
// Returns the n result bytes at the front of a block (the rest zero).
CipherBlock CryptBlock(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                       const CipherBlock& data, std::size_t n);

}  // namespace reference
