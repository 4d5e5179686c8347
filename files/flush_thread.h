// A flush of one file's data (fdatasync) that runs on a thread of its own while the work
// goes on, one at a time per FlushThread. The thread is started at the first flush and then
// waits for the next until the process ends. (The kernel's asynchronous I/O would do the
// same, but a process that set it up waits 20 to 80 ms at its end for the kernel to take it
// down: docs/performance.md, "A run's fixed cost".) For background_flush.cpp and
// journal_store.cpp; everything else uses files.h and journal_store.h.
#pragma once

#include <pthread.h>

#include "platform/threads.h"

struct FlushThread {
    SmallThread thread;
    bool unavailable = false;  // no thread could be had
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    // Under `lock`:
    int fd = -1;        // the file the thread is to flush; -1: nothing asked
    bool ended = true;  // the last flush asked for has ended
    int result = 0;     // and its errno (0: flushed)
};

// Starts fdatasync(fd) on the thread, which must have no flush running (ThreadFlushEnded).
// False, with nothing started, when no thread can be had; the caller flushes otherwise.
bool StartThreadFlush(FlushThread& flush, int fd);

// True when no flush runs; `result` then holds the errno of the last one (0: it flushed, as
// FlushDescriptor counts it).
bool ThreadFlushEnded(FlushThread& flush, int& result);

// Waits until no flush runs and returns the errno of the last one (0: it flushed, or none
// was started).
int WaitThreadFlush(FlushThread& flush);
