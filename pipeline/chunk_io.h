// A chunk (pipeline/chunk.h) read from the file in hand on the calling thread, and written back
// in place, while a step on the crew (pipeline/chunk_step.h) may be running.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/chunk.h"
#include "pipeline/chunk_step.h"
#include "state/file_in_hand.h"

// Reads up to `size` bytes of hand.file at `offset` into `data` as one chunk: `length` is
// what was there (less at the file's end), or `readError` says why nothing was.
void ReadChunk(FileInHand& hand, Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size);

// Writes the first `length` rewritten bytes of the chunk back at its offset in hand.file,
// shows their rows, counts them (hand.byteCount) and starts their write-back. A write that
// fails or stores fewer bytes ends the run over the file, once `running` (if any) has
// finished, so that no thread reads the tables while the report wipes them; the count then
// shows exactly the rewritten bytes at the file's front, and a write that stopped inside a
// block leaves no torn block where it can help it.
void WriteBack(FileInHand& hand, const Chunk& chunk, std::size_t length, ChunkStep* running);
