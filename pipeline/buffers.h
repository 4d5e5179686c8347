// The memory that files are rewritten in, and its bound: the chunk buffers that the passes
// over a file take, the buffers of the workers that rewrite files side by side, and the
// memory that a batch's small files share. While a batch holds files in memory, a pass over
// a file alone takes one chunk buffer fewer, so that the run's memory stays within its bound.
#pragma once

#include <cstddef>
#include <cstdint>

// The run's chunk buffers, kChunkBufferBytes each, numbered from 0 below kChunkBufferCount;
// each is allocated (and registered as a secret) when first wanted, so that a run on small
// files needs few. What one holds is its user's only until the next pass over a file, or
// the next phase of a batch, takes it; it must be wiped by then.
inline constexpr std::size_t kChunkBufferBytes = std::size_t{4} << 20;
// Five: a decryption reads three chunks ahead while it writes one and deciphers one, and the
// run stays within 32 MB beside the ledger, the journal's zones and the sums read ahead.
inline constexpr int kChunkBufferCount = 5;
std::uint8_t* ChunkBuffer(int which);

// The scratch that a decryption reads its old sectors' checksums ahead through, `bytes` long
// (the same on every call), a buffer of its own beside the chunk buffers, allocated as they
// are when first wanted; what it holds is its user's only while a pass runs.
std::uint8_t* SumsScratch(std::size_t bytes);

// Wipes the chunk buffers from `from` on, and the scratch, and gives their memory back to the
// system until they are next wanted (their pointers stay valid): for phases that use only the
// first ones, so that what a pass over a large file had in hand does not add to what they
// hold, and for work at the run's end that needs memory of its own.
void ReleaseChunkBuffers(int from);

// Marks a batch as holding files in memory (their bytes and checksums), from the start of its
// work to its end, or as holding none.
void SetBatchInHand(bool inHand);

// How many chunk buffers (the first ones) a pass over a file alone may take:
// kChunkBufferCount, one fewer while a batch holds files in memory (a file too large for the
// batch, or one an interrupted run left, taken alone meanwhile).
int PassChunkBuffers();

// The buffers of the workers that rewrite files side by side, kStreamBufferBytes each,
// numbered below kStreamBufferCount.
inline constexpr std::size_t kStreamBufferBytes = std::size_t{256} << 10;
inline constexpr unsigned kStreamBufferCount = 16;

// Sets up the stream buffers, on the main thread before the workers start: slices of the
// second chunk buffer, which no pass uses while a phase runs. Also gives back the chunk
// buffers after it: what a large file decrypted alone before the group held in them would
// otherwise add to the group's checksums. (The first stays for the passes over files alone,
// which take it first.)
void TakeStreamBuffers();

// The buffer of worker `worker` (below kStreamBufferCount); null before TakeStreamBuffers.
std::uint8_t* StreamBuffer(unsigned worker);

// The memory that a batch's small files share, kArenaBytes from a kArenaAlign boundary; each
// file's room there starts on such a boundary too.
inline constexpr std::size_t kArenaBytes = std::size_t{2} << 20;
inline constexpr std::size_t kArenaAlign = 64;

// The batch's shared memory: two of them (`which` 0 or 1), so that the next wave of a batch
// is read into one while the wave before it, in the other, is made durable. Each is allocated
// (and registered as a secret) on its first call, which must come from the main thread. A
// failing allocation ends the run with report 203.
inline constexpr int kArenaCount = 2;
std::uint8_t* BatchArena(int which);
