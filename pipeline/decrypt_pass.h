// Decryption of one file alone, chunk by chunk, in steps (pipeline/chunk_step.h): a crew of
// worker threads deciphers one chunk while it reads a chunk further on; meanwhile the
// calling thread writes the chunk before, keeps the journal, and then takes a share of the
// step's work. The bytes, the counts, the order of the writes and every failure are those
// of a block-by-block loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/buffers.h"
#include "state/file_in_hand.h"

// A decryption pass holds its chunks in the chunk buffers, one chunk to a buffer.
inline constexpr std::size_t kDecryptChunkBytes = kChunkBufferBytes;

// Decrypts the open file in hand (hand.file) from `offset` (hand.feedback in force there,
// hand.byteCount counting on from where it stands), writing each chunk only after the one
// before it. True when a break stopped it early (BreakStopsFile); the
// count shown is then exact. A failing read or write ends the run with the report, after the chunks
// before it were written.
bool DecryptFile(FileInHand& hand, std::uint64_t offset);
