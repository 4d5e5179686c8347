// The x86-64 (AVX2 + BMI2) implementation behind CipherPath::Fast. Declared here, defined in
// the cipher/*_x86.cpp files, which exist only in builds with TOLVANEX_HAVE_X86_FAST. No
// function here may be called unless X86FastSupported() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/chain_span.h"
#include "cipher/prepared.h"
#include "cipher/types.h"

// True when the running CPU has every instruction the fast path uses.
bool X86FastSupported();

// Same result as EncipherBlock under the tables `prepared` was made from (PrepareTables).
CipherBlock EncipherBlockX86(const PreparedTables& prepared, CipherBlock in);

// Encrypts `length` bytes in place in cipher feedback under the tables `prepared` was made
// from; otherwise the same contract as EncryptSpan.
void EncryptSpanX86(const PreparedTables& prepared, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length);

// Encrypts the `count` (at most kMaxChains) spans under `tables`, of which `prepared` must be
// the layout (PrepareTables); otherwise the same contract as EncryptChains. With `wide`, two
// chains or more run on the AVX-512 rounds (RunChainsWideX86), which X86WideSupported must
// allow; the result is the same either way.
void EncryptChainsX86(const InternalKeys& tables, const PreparedTables& prepared, ChainSpan* spans,
                      std::size_t count, bool wide);

// True when the running CPU also has AVX-512 F, VL and BW (for RunChainsWideX86).
bool X86WideSupported();

// `steps` blocks of each of the `count` (2 to kMaxChains) chains under `tables`, a block of
// each in flight at a time: chain j's register as words[2j] (low) and words[2j + 1] (high)
// before its block at next[j], both moved on past the `steps` blocks encrypted in place.
// Only where X86WideSupported is true.
void RunChainsWideX86(const InternalKeys& tables, std::uint64_t* words, std::uint8_t** next,
                      std::size_t count, std::size_t steps);

// Decrypts `length` bytes in place on one thread, several blocks in flight at a time; same
// contract as DecryptSpan.
void DecryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length);
