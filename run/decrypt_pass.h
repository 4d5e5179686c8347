// Decryption of one file alone, chunk by chunk. In each step a crew of worker threads
// deciphers one chunk in ranges while it reads a chunk further on in slices and takes its
// old sectors' checksums; meanwhile the calling thread writes the chunk before, keeps the
// journal, and then takes a share of the step's work. The bytes, the counts, the order of
// the writes and every failure are those of a block-by-block loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/engine.h"
#include "run/chunk.h"
#include "run/file_steps.h"

// A decryption pass holds its chunks in the chunk buffers, one chunk to a buffer.
inline constexpr std::size_t kDecryptChunkBytes = kChunkBufferBytes;

// Chunks read in one step at most.
inline constexpr int kMaxStepReads = 4;

// One slice of a chunk read in a step.
struct StepSlice {
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    long long got = 0;              // what ReadAt gave
    std::uint64_t* sums = nullptr;  // where its sectors' checksums go (null: none wanted)
};

// A step in progress (see StartDecryptStep). Its items are the ranges deciphered, then the
// slices of each chunk read.
struct DecryptStep {
    std::vector<DecryptRangeWork> ranges;
    std::vector<FeedbackRegister> entry;
    std::vector<StepSlice> slices[kMaxStepReads];
    Chunk* reads[kMaxStepReads] = {};
    std::size_t readSize = 0;
    int readCount = 0;
    std::size_t items = 0;
    bool posted = false;  // handed to the crew, not yet finished
};

// Starts a step (with `workers` 0, everything is done in the call; else on up to that many
// worker threads). `deciphering` (if not null) is a chunk read whole, entered with
// g_run.feedback in force before it: its blocks are deciphered in place, and g_run.feedback
// moves on past them at once. Each of the `readCount` chunks of `reads` (at most
// kMaxStepReads; each with its buffer and offset set, the offsets consecutive chunks) gets
// up to `size` bytes read from its offset, with its old sectors' checksums where the
// journal wants them. `fileLength` (-1: unknown) only shapes the slices. Nothing the step
// works on may be touched, and no other step started, until FinishDecryptStep(step) has
// returned.
void StartDecryptStep(DecryptStep& step, Chunk* deciphering, Chunk* const* reads, int readCount,
                      std::size_t size, std::int64_t fileLength, unsigned workers);

// Takes a share of the step's work left and waits for the rest; does nothing for a step
// that is not running. Each chunk it read then holds what ReadChunk would have given it
// (its sums too), except that a chunk after one that ended short or failed reads as empty,
// as when the chunks are read one after another.
void FinishDecryptStep(DecryptStep& step);

// Decrypts the open file from `offset` (g_run.feedback in force there), writing each chunk
// only after the one before it. True when a second break stopped it early; the count shown
// is then exact. A failing read or write ends the run with the report, after the chunks
// before it were written.
bool DecryptFile(std::uint64_t offset);
