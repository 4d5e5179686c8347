// The flushes that StartBackgroundFlush (files.h) runs while the work goes on, on a thread
// of their own (flush_thread.h), at most one at a time. For files.cpp; everything else
// uses files.h.
#pragma once

#include <cstdint>

// Starts a flush of the data of `fd` (as fdatasync) unless one is running still. Returns
// at once; does nothing where no thread can be had.
void StartFlushInBackground(int fd);

// Waits until no background flush of `fd` runs and returns the errno of the first one of
// them that failed since the last call (0 if none; what fails is as FlushDescriptor says).
int EndFlushInBackground(int fd);

// The number of flushes of `fd` started so far (counted from the first flush of this
// descriptor after the last EndFlushInBackground of another), for the run journal.
std::uint64_t FlushesStartedInBackground(int fd);

// The number (as FlushesStartedInBackground counts) of the last flush of `fd` that ended
// without a failure, 0 if none; with `wait`, after waiting until none of its flushes runs.
// Failures stay kept for EndFlushInBackground.
std::uint64_t FlushesDoneInBackground(int fd, bool wait);
