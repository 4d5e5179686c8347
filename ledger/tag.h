// The ledger's keyed fingerprints, all made from its secret (32 random bytes kept beside it):
// of a file's content (its length and its first and last 4 KiB), of the run's keys, and the
// seed of its records' checksums. Without the secret nobody can tell from the ledger what a
// file held or which keys made it. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/types.h"
#include "keys/key_fingerprint.h"
#include "keys/sha256.h"
#include "ledger/format.h"

inline constexpr std::size_t kLedgerSecretBytes = 32;
// The bytes of each end of a file that its content tag covers.
inline constexpr std::size_t kLedgerEndBytes = 4096;

// What the secret gives: key material (wipe it, or register it, as secrets are).
struct LedgerKeys {
    Sha256State inner;  // HMAC-SHA256 under the secret: the states after the padded key
    Sha256State outer;
    std::uint64_t endSeeds[4];  // of the checksums of the ends of a file
    std::uint64_t recordSeed;   // of the records' checksums
    FingerprintSalt keySalt;    // of the digest of the run's keys
};

// Derives everything from the secret.
void DeriveLedgerKeys(const std::uint8_t (&secret)[kLedgerSecretBytes], LedgerKeys& keys);

// The tag of a content of `length` bytes whose first bytes are `head` (`headSize` of them:
// the whole content when it is no longer than two ends, else kLedgerEndBytes) and whose
// last bytes are `tail` (`tailSize`: none in the first case, else kLedgerEndBytes): HMAC-
// SHA256 under the secret over the length and two checksums of each end under secret seeds,
// cut to 16 bytes. Safe on several threads at once.
LedgerBytes LedgerContentTag(const LedgerKeys& keys, std::uint64_t length, const std::uint8_t* head,
                             std::size_t headSize, const std::uint8_t* tail, std::size_t tailSize);

// The digest of a run's keys (the tables and the vector) in the ledger: their salted
// fingerprint (keys/key_fingerprint.h) under the ledger's salt, cut to 16 bytes.
LedgerBytes LedgerKeysDigest(const LedgerKeys& keys, const InternalKeys& tables, const InitVector& iv);
