// One file's span in an encryption of several files on one core (EncryptChains).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/types.h"

// The most spans whose blocks EncryptChains keeps in flight together; more are taken in
// groups of this many.
constexpr std::size_t kMaxChains = 4;

// `length` bytes at `data` and the register in force before them, as EncryptSpan takes them.
struct ChainSpan {
    FeedbackRegister* feedback;
    std::uint8_t* data;
    std::size_t length;
};
