// One step of a pass over a file alone, on a crew of worker threads (platform/crew.h):
// the blocks of one chunk deciphered in ranges, and chunks further on read in slices with
// their old sectors' checksums, while the calling thread writes and keeps the journal, then
// takes a share of what is left. Decryption deciphers and reads in each step; encryption,
// serial inside a file, only reads the next chunk while it encrypts one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/engine.h"
#include "files/files.h"
#include "pipeline/chunk.h"
#include "state/file_in_hand.h"

// Chunks read in one step at most.
inline constexpr int kMaxStepReads = 3;

// One slice of a chunk read in a step.
struct StepSlice {
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    long long got = 0;              // what ReadAt gave
    std::uint64_t* sums = nullptr;  // where its sectors' checksums go (null: none wanted)
};

// Old sectors' checksums read ahead of the chunks (journal/journal.h, "Reading ahead"): up
// to kMaxAheadReads ranges a step, each read in slices through a scratch buffer of
// kAheadScratchBytes, kAheadPiece for each slice, only for the checksums.
inline constexpr int kMaxAheadReads = 3;
inline constexpr std::size_t kAheadPiece = std::size_t{64} << 10;
// Of a range, at most: twelve slices a step keep the crew busy beside the chunks' own
// reads, and the scratch at 768 KiB, within the run's memory bound.
inline constexpr std::size_t kAheadSlices = 4;
inline constexpr std::size_t kAheadScratchBytes = kMaxAheadReads * kAheadSlices * kAheadPiece;

// What a step reads ahead: [offset, end), cut into ranges of the step's chunk size.
struct SumsAhead {
    std::uint8_t* scratch = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
};

// One range read ahead, once its step has finished: `length` bytes read at `offset` (fewer
// than asked at the file's end; 0 after a range that ended short or failed), and the
// checksums of their sector pieces. `readError`: why a read failed (no checksums then).
struct AheadRead {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::uint64_t length = 0;
    int readError = 0;
    std::vector<std::uint64_t> sums;
};

// A step in progress (see StartChunkStep). Its items are the ranges deciphered, then the
// slices of each chunk read.
struct ChunkStep {
    // The data file the slices are read from: the file in hand's, set by StartChunkStep.
    OpenFile* source = nullptr;
    std::vector<DecryptRangeWork> ranges;
    // The chunk deciphered, and the journal's digest of each range's whole sectors (taken by
    // the thread that deciphered it, while the journal wants them).
    Chunk* deciphering = nullptr;
    std::vector<std::uint64_t> rangeDigests;
    std::vector<FeedbackRegister> entry;
    std::vector<StepSlice> slices[kMaxStepReads];
    Chunk* reads[kMaxStepReads] = {};
    std::size_t readSize = 0;
    int readCount = 0;
    AheadRead ahead[kMaxAheadReads];
    std::vector<StepSlice> aheadSlices[kMaxAheadReads];
    int aheadCount = 0;
    std::size_t items = 0;
    bool posted = false;  // handed to the crew, not yet finished
};

// Starts a step over the file in hand `hand` (with `workers` 0, everything is done in the
// call; else on up to that many worker threads, which read hand.file). `deciphering` (if not
// null) is a chunk read whole, entered with hand.feedback in force before it: its blocks are
// deciphered in place, and hand.feedback moves on past them at once. Each of the `readCount`
// chunks of `reads` (at most kMaxStepReads; each with its buffer and offset set, the offsets
// consecutive chunks) gets up to `size` bytes of hand.file read from its offset, with its
// old sectors' checksums where the journal wants them (JournalWantsSumsUpTo): in slices when
// `sliced` (`fileLength`, -1 when unknown, shapes them), else with one read as a chunk read
// alone. `ahead` (if any) is read as well, in ranges of `size` bytes (kMaxAheadReads at
// most), for step.ahead. Nothing the step works on may be touched, and no other step
// started, until FinishChunkStep(step) has returned; `hand` must outlive it.
void StartChunkStep(FileInHand& hand, ChunkStep& step, Chunk* deciphering, Chunk* const* reads, int readCount,
                    std::size_t size, std::int64_t fileLength, unsigned workers, bool sliced,
                    const SumsAhead* ahead = nullptr);

// Takes a share of the step's work left and waits for the rest; does nothing for a step
// that is not running. Each chunk it read then holds what ReadChunk would have given it
// (its sums too), except that a chunk after one that ended short or failed reads as empty,
// as when the chunks are read one after another. The chunk deciphered holds the journal's
// digest of its whole sectors (digested) where the journal wants one. step.ahead[0 ..
// step.aheadCount) hold the ranges read ahead, in order.
void FinishChunkStep(ChunkStep& step);
