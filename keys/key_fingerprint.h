// A fingerprint of a run's key material (the tables and the vector) that tells whether a
// later run uses the same keys without holding them: a salted SHA-256, never the key, the
// tables or the vector themselves. Also the secret seed of the run journal's sector
// checksums, so that the journal does not let anyone test guesses of a file's contents.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/types.h"
#include "keys/sha256.h"

using FingerprintSalt = std::array<std::uint8_t, 16>;

struct KeyFingerprint {
    FingerprintSalt salt{};
    Sha256Digest digest{};
};

// SHA-256 over the salt, the 40960 table bytes and the 16 vector bytes.
KeyFingerprint FingerprintKeys(const FingerprintSalt& salt, const InternalKeys& tables, const InitVector& iv);

// True when `fingerprint` was made from these tables and this vector.
bool SameKeys(const KeyFingerprint& fingerprint, const InternalKeys& tables, const InitVector& iv);

// The seed of the sector checksums of records made under `salt` with these keys: the first
// 8 bytes of SHA-256 over a label, the salt, the tables and the vector.
std::uint64_t SectorChecksumSeed(const FingerprintSalt& salt, const InternalKeys& tables,
                                 const InitVector& iv);
