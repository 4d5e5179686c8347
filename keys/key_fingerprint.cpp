/*
 * Hashes the salt, the tables and the vector through one helper, so that making a fingerprint,
 * checking one and deriving the checksum seed feed the same bytes in the same order. A check
 * repeats the hash under the fingerprint's own salt and compares the digests.
 */
#include "keys/key_fingerprint.h"

#include <cstring>

#include "platform/secrets.h"

namespace {

Sha256Digest HashKeys(const char* label, const FingerprintSalt& salt, const InternalKeys& tables,
                      const InitVector& iv) {
    Sha256State state;
    StartSha256(state);
    // Without a label the seed would equal the first 8 bytes of the fingerprint digest made under
    // the same salt.
    if (label != nullptr) AddSha256(state, label, std::strlen(label));
    AddSha256(state, salt.data(), salt.size());
    AddSha256(state, tables.entries.data(), tables.entries.size());
    AddSha256(state, iv.data(), iv.size());
    return FinishSha256(state);  // wipes the state, which held key bytes
}

}  // namespace

KeyFingerprint FingerprintKeys(const FingerprintSalt& salt, const InternalKeys& tables,
                               const InitVector& iv) {
    return KeyFingerprint{salt, HashKeys(nullptr, salt, tables, iv)};
}

bool SameKeys(const KeyFingerprint& fingerprint, const InternalKeys& tables, const InitVector& iv) {
    return HashKeys(nullptr, fingerprint.salt, tables, iv) == fingerprint.digest;
}

std::uint64_t SectorChecksumSeed(const FingerprintSalt& salt, const InternalKeys& tables,
                                 const InitVector& iv) {
    Sha256Digest digest = HashKeys("tolvanex sector checksums", salt, tables, iv);
    std::uint64_t seed = 0;
    for (int i = 0; i < 8; ++i) seed = seed << 8 | digest[static_cast<std::size_t>(i)];
    // The digest's first bytes are the seed itself.
    WipeMemory(digest.data(), digest.size());
    return seed;
}
