#include "cipher/feedback.h"

#include <algorithm>

#include "cipher/block.h"

void ResetFeedback(FeedbackRegister& feedback, const InitVector& iv) { feedback = iv; }

void CryptBlock(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                const CipherBlock& inputBlock, CipherBlock& outputBlock, std::size_t n) {
    outputBlock = EncipherBlock(tables, feedback);
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        outputBlock[i] ^= inputBlock[i];
        feedback[i] = decrypting ? inputBlock[i] : outputBlock[i];
    }
    (void)n;  // bytes past n are computed like the rest and ignored by the caller
}

CipherBlock OriginalBlock(const InternalKeys& tables, bool decrypting, const FeedbackRegister& entry,
                          const std::uint8_t* data, std::size_t index, std::size_t n) {
    // The ciphertext before the block: in the span itself after an encryption; after a
    // decryption the blocks before it are encrypted again, in order, from the entry.
    FeedbackRegister before = entry;
    if (!decrypting) {
        if (index > 0) std::copy_n(data + (index - 1) * kBlockSize, kBlockSize, before.begin());
    } else {
        for (std::size_t i = 0; i < index; ++i) {
            const CipherBlock pad = EncipherBlock(tables, before);
            for (std::size_t j = 0; j < kBlockSize; ++j)
                before[j] = static_cast<std::uint8_t>(data[i * kBlockSize + j] ^ pad[j]);
        }
    }
    const CipherBlock pad = EncipherBlock(tables, before);
    CipherBlock original{};
    for (std::size_t j = 0; j < n && j < kBlockSize; ++j)
        original[j] = static_cast<std::uint8_t>(data[index * kBlockSize + j] ^ pad[j]);
    return original;
}
