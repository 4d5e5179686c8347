// The flushes that StartBackgroundFlush (files.h) runs while the work goes on: Linux
// asynchronous I/O, at most one at a time. For files.cpp; everything else uses files.h.
#pragma once

// Starts a flush of the data of `fd` (as fdatasync) unless one is running still. Returns
// at once; does nothing where the system offers no asynchronous flush.
void StartFlushInBackground(int fd);

// Waits until no background flush of `fd` runs and returns the errno of the first one of
// them that failed since the last call (0 if none). Errors that fdatasync would not report
// for this file (EINVAL, EROFS: a file that cannot be flushed) count as success.
int EndFlushInBackground(int fd);
