/*
 * Enciphers a block through ten table layers, with a bit permutation before each layer but the
 * first, and builds one feedback step on that. CryptBlock enciphers the register, XORs the data
 * onto the result and puts the ciphertext back into the register, so the blocks of one stream must
 * be passed in order. The tables are only read.
 */
#include "support/reference_cipher.h"

namespace reference {

namespace {

unsigned Bit(const CipherBlock& block, unsigned byte, unsigned bit) { return (block[byte] >> bit) & 1u; }

void SetBit(CipherBlock& block, unsigned byte, unsigned bit) {
    block[byte] = static_cast<std::uint8_t>(block[byte] | (1u << bit));
}

}  // namespace

CipherBlock PermuteBits(const CipherBlock& in) {
    CipherBlock out{};
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned b = 0; b < 8; ++b)
            if (Bit(in, (i + b) % 16, b)) SetBit(out, i, b);
    return out;
}

CipherBlock SubstituteLayer(const InternalKeys& tables, unsigned round, const CipherBlock& in) {
    CipherBlock out{};
    // Round 1, byte 2 and input value 5, for example, read entry 4096 + 512 + 5 = 4613.
    for (unsigned k = 0; k < 16; ++k) out[k] = tables.entries[round * 4096 + k * 256 + in[k]];
    return out;
}

CipherBlock EncipherBlock(const InternalKeys& tables, const CipherBlock& in) {
    CipherBlock y = SubstituteLayer(tables, 0, in);
    for (unsigned r = 1; r <= 9; ++r) y = SubstituteLayer(tables, r, PermuteBits(y));
    return y;
}

CipherBlock CryptBlock(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                       const CipherBlock& data, std::size_t n) {
    CipherBlock inputBlock{};
    for (std::size_t i = 0; i < n; ++i) inputBlock[i] = data[i];
    CipherBlock outputBlock = EncipherBlock(tables, feedback);
    // Runs over all 16 bytes even for a smaller n. The input is zero from n on, so the register
    // gets bare keystream there when encrypting and zeros when decrypting.
    for (unsigned i = 0; i < 16; ++i) {
        outputBlock[i] = static_cast<std::uint8_t>(outputBlock[i] ^ inputBlock[i]);
        feedback[i] = decrypting ? inputBlock[i] : outputBlock[i];
    }
    CipherBlock result{};
    for (std::size_t i = 0; i < n; ++i) result[i] = outputBlock[i];
    return result;
}

}  // namespace reference
