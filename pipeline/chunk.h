// One chunk of a file in memory: read at its offset, rewritten, written back in place
// (pipeline/chunk_io.h). The passes over a file alone (pipeline/file_alone.cpp,
// pipeline/decrypt_pass.cpp) share it with the steps that read and decipher chunks on the
// crew (pipeline/chunk_step.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/types.h"

struct Chunk {
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;           // bytes read
    int readError = 0;                // a failed read, reported once the chunk before it is written
    FeedbackRegister entry{};         // the ciphertext before data[0] when the chunk was rewritten
    std::vector<std::uint64_t> sums;  // its old sectors' checksums, when taken as it was read
    bool digested = false;            // `digest` holds JournalWholeSectorsDigest of its new bytes
    std::uint64_t digest = 0;
};
