#include <algorithm>

#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

namespace {

// Blocks deciphered together on one core; their keystreams are independent, so the
// out-of-order core overlaps their table lookups.
constexpr std::size_t kLanes = 4;

// The keystream of one block XORed into the n (1..16) bytes at p.
void XorTail(std::uint8_t* p, std::size_t n, std::uint64_t lo, std::uint64_t hi) {
    std::uint8_t key[kBlockSize];
    x86::StoreWord(key, lo);
    x86::StoreWord(key + 8, hi);
    for (std::size_t i = 0; i < n; ++i) p[i] ^= key[i];
}

}  // namespace

void EncryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length) {
    std::uint64_t lo[1] = {x86::LoadWord(feedback.data())};
    std::uint64_t hi[1] = {x86::LoadWord(feedback.data() + 8)};
    std::size_t off = 0;
    for (; off + kBlockSize <= length; off += kBlockSize) {
        x86::Encipher(tables, lo, hi);
        lo[0] ^= x86::LoadWord(data + off);
        hi[0] ^= x86::LoadWord(data + off + 8);
        x86::StoreWord(data + off, lo[0]);
        x86::StoreWord(data + off + 8, hi[0]);
    }
    x86::StoreWord(feedback.data(), lo[0]);
    x86::StoreWord(feedback.data() + 8, hi[0]);
    if (off < length) {
        x86::Encipher(tables, lo, hi);
        XorTail(data + off, length - off, lo[0], hi[0]);
    }
}

void DecryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length) {
    // prevLo/prevHi: the ciphertext block before data + off, kept in registers because the
    // block itself is overwritten with plaintext.
    std::uint64_t prevLo = x86::LoadWord(feedback.data());
    std::uint64_t prevHi = x86::LoadWord(feedback.data() + 8);
    const std::size_t full = length / kBlockSize * kBlockSize;
    std::size_t off = 0;
    for (; off + kLanes * kBlockSize <= full; off += kLanes * kBlockSize) {
        std::uint64_t lo[kLanes], hi[kLanes];
        lo[0] = prevLo;
        hi[0] = prevHi;
        for (std::size_t j = 1; j < kLanes; ++j) {
            lo[j] = x86::LoadWord(data + off + (j - 1) * kBlockSize);
            hi[j] = x86::LoadWord(data + off + (j - 1) * kBlockSize + 8);
        }
        std::uint8_t* last = data + off + (kLanes - 1) * kBlockSize;
        prevLo = x86::LoadWord(last);
        prevHi = x86::LoadWord(last + 8);
        x86::Encipher(tables, lo, hi);
        for (std::size_t j = 0; j < kLanes; ++j) {
            std::uint8_t* p = data + off + j * kBlockSize;
            x86::StoreWord(p, x86::LoadWord(p) ^ lo[j]);
            x86::StoreWord(p + 8, x86::LoadWord(p + 8) ^ hi[j]);
        }
    }
    for (; off < length; off += kBlockSize) {
        std::uint64_t lo[1] = {prevLo}, hi[1] = {prevHi};
        std::uint8_t* p = data + off;
        if (off + kBlockSize <= length) {
            prevLo = x86::LoadWord(p);
            prevHi = x86::LoadWord(p + 8);
        }
        x86::Encipher(tables, lo, hi);
        XorTail(p, std::min(kBlockSize, length - off), lo[0], hi[0]);
    }
    x86::StoreWord(feedback.data(), prevLo);
    x86::StoreWord(feedback.data() + 8, prevHi);
}
