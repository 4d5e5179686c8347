// SHA-256 (FIPS 180-4), for the fingerprint of a run's key material in the run journal.
// Pure: no I/O, no state beyond the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<std::uint8_t, 32>;

// The running state of one hash. Holds message bytes: wipe it (WipeSha256) when the
// message was secret.
struct Sha256State {
    std::uint32_t h[8];
    std::uint8_t pending[64];
    std::size_t pendingBytes;
    std::uint64_t totalBytes;
};

// Starts a hash.
void StartSha256(Sha256State& state);

// Adds `size` bytes at `data` (any size, any number of calls).
void AddSha256(Sha256State& state, const void* data, std::size_t size);

// Ends the hash and returns the digest; the state is wiped and must be started again.
Sha256Digest FinishSha256(Sha256State& state);
