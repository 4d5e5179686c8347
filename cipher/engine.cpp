#include "cipher/engine.h"

#include <algorithm>

#include "cipher/feedback.h"

namespace {

void CryptSpanPortable(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                       std::uint8_t* data, std::size_t length) {
    CipherBlock in{}, out{};
    for (std::size_t off = 0; off < length; off += kBlockSize) {
        const std::size_t n = std::min(kBlockSize, length - off);
        std::copy_n(data + off, n, in.begin());
        CryptBlock(tables, feedback, decrypting, in, out, n);
        std::copy_n(out.begin(), n, data + off);
    }
}

}  // namespace

bool CipherPathAvailable(CipherPath path) { return path == CipherPath::Portable; }

CipherPath BestCipherPath() {
    return CipherPathAvailable(CipherPath::Fast) ? CipherPath::Fast : CipherPath::Portable;
}

unsigned DefaultDecryptThreads(std::size_t) { return 1; }

void EncryptSpan(CipherPath, const InternalKeys& tables, FeedbackRegister& feedback,
                 std::uint8_t* data, std::size_t length) {
    CryptSpanPortable(tables, feedback, false, data, length);
}

void DecryptSpan(CipherPath, const InternalKeys& tables, FeedbackRegister& feedback,
                 std::uint8_t* data, std::size_t length, unsigned) {
    CryptSpanPortable(tables, feedback, true, data, length);
}
