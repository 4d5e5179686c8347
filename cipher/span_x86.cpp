#include <algorithm>

#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

namespace {

// Blocks deciphered together on one core; their keystreams are independent, so the
// out-of-order core overlaps their table lookups. Two to four measured about the same, eight
// slower (docs/performance.md, "The decryption kernel").
constexpr std::size_t kLanes = 4;

}  // namespace

void EncryptSpanX86(const PreparedTables& prepared, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length) {
    if (length == 0) return;
    std::uint64_t lo = x86::LoadWord(feedback.data());
    std::uint64_t hi = x86::LoadWord(feedback.data() + 8);
    std::size_t off = 0;
    for (; off + kBlockSize <= length; off += kBlockSize) {
        x86::Encipher(prepared, lo, hi);
        lo ^= x86::LoadWord(data + off);
        hi ^= x86::LoadWord(data + off + 8);
        x86::StoreWord(data + off, lo);
        x86::StoreWord(data + off + 8, hi);
    }
    x86::StoreWord(feedback.data(), lo);
    x86::StoreWord(feedback.data() + 8, hi);
    if (off < length) {
        x86::Encipher(prepared, lo, hi);
        x86::XorTail(data + off, length - off, lo, hi);
    }
}

void DecryptSpanX86(const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                    std::size_t length) {
    // prev: the ciphertext block before data + off, kept in a register because the block
    // itself is overwritten with plaintext.
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback.data()));
    const std::size_t full = length / kBlockSize * kBlockSize;
    std::size_t off = 0;
    for (; off + kLanes * kBlockSize <= full; off += kLanes * kBlockSize) {
        auto* blocks = reinterpret_cast<__m128i*>(data + off);
        __m128i y[kLanes];
        y[0] = prev;
        for (std::size_t j = 1; j < kLanes; ++j) y[j] = _mm_loadu_si128(blocks + j - 1);
        prev = _mm_loadu_si128(blocks + kLanes - 1);
        x86::EncipherLanes(tables, y);
        for (std::size_t j = 0; j < kLanes; ++j)
            _mm_storeu_si128(blocks + j, _mm_xor_si128(_mm_loadu_si128(blocks + j), y[j]));
    }
    for (; off < length; off += kBlockSize) {
        __m128i y[1] = {prev};
        std::uint8_t* p = data + off;
        if (off + kBlockSize <= length) prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        x86::EncipherLanes(tables, y);
        x86::XorTail(p, std::min(kBlockSize, length - off), x86::LowWord(y[0]), x86::HighWord(y[0]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback.data()), prev);
}
