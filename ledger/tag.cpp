/*
 * Turns the secret into two saved SHA-256 states, and runs each later HMAC from copies of them, so
 * the secret itself is needed only once. DeriveLedgerKeys must fill the keys first; the tag and
 * digest functions then only read them. A content tag condenses each end of the file into two
 * seeded checksums and passes those, with the length, through the HMAC.
 */
#include "ledger/tag.h"

#include <cstring>

#include "keys/checksum64.h"
#include "platform/secrets.h"

namespace {

// Works on a copy of each saved state, so `keys` stays reusable for the next message.
Sha256Digest Mac(const LedgerKeys& keys, const void* data, std::size_t size) {
    Sha256State state = keys.inner;
    AddSha256(state, data, size);
    Sha256Digest inner = FinishSha256(state);
    state = keys.outer;
    AddSha256(state, inner.data(), inner.size());
    Sha256Digest mac = FinishSha256(state);
    WipeMemory(inner.data(), inner.size());
    return mac;
}

// Big-endian: a digest starting 01 02 03 04 05 06 07 08 gives 0x0102030405060708.
std::uint64_t First64(const Sha256Digest& d) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | d[i];
    return v;
}

std::uint64_t Derived(const LedgerKeys& keys, const char* label) {
    Sha256Digest d = Mac(keys, label, std::strlen(label));
    const std::uint64_t v = First64(d);
    WipeMemory(d.data(), d.size());
    return v;
}

// Little-endian whatever the machine: 0x0102 is stored as 02 01 and six zeros.
void Put64(std::uint8_t* out, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

}  // namespace

void DeriveLedgerKeys(const std::uint8_t (&secret)[kLedgerSecretBytes], LedgerKeys& keys) {
    // One SHA-256 block: the secret fills bytes 0 to 31, and zeros XORed with the constant fill
    // the rest.
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = (i < kLedgerSecretBytes ? secret[i] : 0) ^ 0x36;
    StartSha256(keys.inner);
    AddSha256(keys.inner, pad, sizeof pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = (i < kLedgerSecretBytes ? secret[i] : 0) ^ 0x5c;
    StartSha256(keys.outer);
    AddSha256(keys.outer, pad, sizeof pad);
    WipeMemory(pad, sizeof pad);
    // Derived runs Mac, so both states must be complete by here. Changing a label changes its
    // value and so stops matching what was stored before.
    keys.endSeeds[0] = Derived(keys, "tolvanex ledger head 1");
    keys.endSeeds[1] = Derived(keys, "tolvanex ledger head 2");
    keys.endSeeds[2] = Derived(keys, "tolvanex ledger tail 1");
    keys.endSeeds[3] = Derived(keys, "tolvanex ledger tail 2");
    keys.recordSeed = Derived(keys, "tolvanex ledger records");
    const char label[] = "tolvanex ledger keys";
    Sha256Digest salt = Mac(keys, label, sizeof label - 1);
    std::memcpy(keys.keySalt.data(), salt.data(), keys.keySalt.size());
    WipeMemory(salt.data(), salt.size());
}

LedgerBytes LedgerContentTag(const LedgerKeys& keys, std::uint64_t length, const std::uint8_t* head,
                             std::size_t headSize, const std::uint8_t* tail, std::size_t tailSize) {
    // 8 bytes of prefix, 8 of length and four checksums of 8 make 48, leaving no byte unset.
    std::uint8_t message[48];
    std::memcpy(message, "content:", 8);
    Put64(message + 8, length);
    Put64(message + 16, Checksum64(head, headSize, keys.endSeeds[0]));
    Put64(message + 24, Checksum64(head, headSize, keys.endSeeds[1]));
    Put64(message + 32, Checksum64(tail, tailSize, keys.endSeeds[2]));
    Put64(message + 40, Checksum64(tail, tailSize, keys.endSeeds[3]));
    Sha256Digest mac = Mac(keys, message, sizeof message);
    LedgerBytes tag;
    std::memcpy(tag.data(), mac.data(), tag.size());
    WipeMemory(message, sizeof message);
    WipeMemory(mac.data(), mac.size());
    return tag;
}

LedgerBytes LedgerKeysDigest(const LedgerKeys& keys, const InternalKeys& tables, const InitVector& iv) {
    KeyFingerprint fingerprint = FingerprintKeys(keys.keySalt, tables, iv);
    LedgerBytes digest;
    std::memcpy(digest.data(), fingerprint.digest.data(), digest.size());
    WipeMemory(fingerprint.digest.data(), fingerprint.digest.size());
    return digest;
}
