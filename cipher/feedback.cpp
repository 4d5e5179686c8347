#include "cipher/feedback.h"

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
