// Cipher feedback over whole 16-byte blocks. Pure: the caller owns every piece of state.
#pragma once

#include <cstddef>

#include "cipher/types.h"

// feedback := iv, byte for byte. Every file starts from here.
void ResetFeedback(FeedbackRegister& feedback, const InitVector& iv);

// One feedback step on n bytes (1..16): output[i] := input[i] XOR EncipherBlock(feedback)[i],
// and the register receives the ciphertext (output when encrypting, input when decrypting).
// Only the first n bytes of output carry meaning; register bytes from n on are unspecified
// afterwards, which is harmless because a short block is always a file's last.
void CryptBlock(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                const CipherBlock& inputBlock, CipherBlock& outputBlock, std::size_t n);

// The n bytes (1..16) that block `index` of a span held before cipher feedback in the
// direction `decrypting` rewrote the span in place, starting from `entry` (the ciphertext
// before the span), recomputed from the rewritten bytes at `data`, of which the `index`
// blocks before it must be whole. For undoing a write that stopped inside a block: after
// an encryption one block step; after a decryption one for every block up to `index`.
CipherBlock OriginalBlock(const InternalKeys& tables, bool decrypting, const FeedbackRegister& entry,
                          const std::uint8_t* data, std::size_t index, std::size_t n);
