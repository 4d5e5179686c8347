// The x86-64 (AVX2 + BMI2) implementation behind CipherPath::Fast. Declared here, defined in
// the cipher/*_x86.cpp files, which exist only in builds with TOLVANEX_HAVE_X86_FAST. No
// function here may be called unless X86FastSupported() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/types.h"

// True when the running CPU has every instruction the fast path uses.
bool X86FastSupported();

// Same result as EncipherBlock. Lays out its boxes afresh in every call (about a
// microsecond), so it is meant for single blocks; EncryptSpanX86 does that once per span.
CipherBlock EncipherBlockX86(const InternalKeys& tables, CipherBlock in);

// Encrypts `length` bytes in place in cipher feedback; same contract as EncryptSpan.
void EncryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length);

// Decrypts `length` bytes in place on one thread, several blocks in flight at a time; same
// contract as DecryptSpan with one thread.
void DecryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length);
