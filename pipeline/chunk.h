// One chunk of a file in memory: read at its offset, rewritten, written back in place. The
// passes over a file alone (run/file_set.cpp, run/decrypt_pass.cpp) share these steps.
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

// Reads up to `size` bytes of g_run.dataFile at `offset` into `data` as one chunk: `length`
// is what was there (less at the file's end), or `readError` says why nothing was.
void ReadChunk(Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size);

struct ChunkStep;

// Writes the first `length` rewritten bytes of the chunk back at its offset, shows their
// rows, counts them and starts their write-back. A write that fails or stores fewer bytes
// ends the run over the file, once `running` (if any) has finished, so that no thread reads
// the tables while the report wipes them; the count then shows exactly the rewritten bytes
// at the file's front, and a write that stopped inside a block leaves no torn block where
// it can help it.
void WriteBack(const Chunk& chunk, std::size_t length, ChunkStep* running);
