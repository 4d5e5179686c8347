// A chunk (pipeline/chunk.h) read from g_run.dataFile on the calling thread, and written back
// in place, while a step on the crew (pipeline/chunk_step.h) may be running.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/chunk.h"
#include "pipeline/chunk_step.h"

// Reads up to `size` bytes of g_run.dataFile at `offset` into `data` as one chunk: `length`
// is what was there (less at the file's end), or `readError` says why nothing was.
void ReadChunk(Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size);

// Writes the first `length` rewritten bytes of the chunk back at its offset, shows their
// rows, counts them and starts their write-back. A write that fails or stores fewer bytes
// ends the run over the file, once `running` (if any) has finished, so that no thread reads
// the tables while the report wipes them; the count then shows exactly the rewritten bytes
// at the file's front, and a write that stopped inside a block leaves no torn block where
// it can help it.
void WriteBack(const Chunk& chunk, std::size_t length, ChunkStep* running);
