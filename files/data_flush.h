// How far a data file's rewritten bytes are known to be on the disk, for the run journal,
// which may move a file's committed offset only over durable bytes.
#pragma once

#include <cstdint>

#include "files/files.h"

// The number of background flushes (StartBackgroundFlush) started for the open file so far.
std::uint64_t DataFlushesStarted(const OpenFile& file);

// The number of the last background flush of the file that has ended without a failure
// (flushes are numbered from 1 as they start; 0: none). With `wait`, waits first until no
// flush of it runs. A failed flush is still reported by FlushAndClose.
std::uint64_t DataFlushesDone(const OpenFile& file, bool wait);

// Flushes the file's data to the disk now (FlushDescriptor, FlushScope::Data; nothing for a
// standard stream). Returns 0 or the errno.
int FlushDataNow(OpenFile& file);
