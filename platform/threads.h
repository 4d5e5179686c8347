// Threads for short pieces of work that need little stack (the decryption ranges). Their
// stacks are small enough for the C library to keep and reuse, so starting and joining one
// costs about half as much as with the default stack, which is mapped afresh each time
// (docs/performance.md, "Figures").
#pragma once

#include <pthread.h>

struct SmallThread {
    pthread_t handle{};
    bool running = false;
};

// Starts entry(arg) on `thread`, which must not be running. False, with nothing started,
// when the system gives no thread; the caller then does the work itself. The work must not
// need more than a few hundred KiB of stack.
bool StartSmallThread(SmallThread& thread, void* (*entry)(void*), void* arg);

// Waits until the thread has ended; does nothing for one that is not running.
void JoinSmallThread(SmallThread& thread);
