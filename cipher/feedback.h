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
