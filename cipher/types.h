// Shared value types of the ZOR cipher: blocks, keys, vectors and the table set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kRounds = 10;
constexpr std::size_t kBoxSize = 256;
constexpr std::size_t kRoundSize = kBlockSize * kBoxSize;  // 4096
constexpr std::size_t kTableBytes = kRounds * kRoundSize;  // 40960

// Byte i of a block is the i-th byte of its 16 bytes; bit b of a byte has value 2^b.
using CipherBlock = std::array<std::uint8_t, kBlockSize>;
// Byte 15 is the first number the user gives, byte 0 the last.
using CipherKey = std::array<std::uint8_t, kBlockSize>;
using InitVector = std::array<std::uint8_t, kBlockSize>;
// Cipher-feedback state: the ciphertext of the block last processed.
using FeedbackRegister = std::array<std::uint8_t, kBlockSize>;

// The 160 substitution boxes in one flat block: entry x of box (round r, position k)
// is at r*4096 + k*256 + x. This is also the exact byte image of an internal key file.
struct InternalKeys {
    std::array<std::uint8_t, kTableBytes> entries;
};

constexpr std::size_t TableIndex(std::size_t round, std::size_t position, std::size_t x) {
    return round * kRoundSize + position * kBoxSize + x;
}
