// The orders of the fault-injection shim, read from its environment variables (described
// in fault_shim.cpp), and the bookkeeping of watched descriptors and call counts.
#pragma once

namespace fault {

enum Call {
    kOpen,
    kRead,
    kPread,
    kWrite,
    kPwrite,
    kFdatasync,
    kClose,
    kFlushRequest,
    kFallocate,
    kSyncRange,
    kSyncFs,
    kNew,
    kUnlink,
    kCallCount
};

enum Action { kFail, kShort, kZero, kTruncate, kAppend, kStop };

struct Fault {
    Call call;
    long nth;
    Action action;
    int err;
    long long amount;  // bytes for short/truncate/append; -1 for "short" without a number
    long long at;      // "call@offset": the first call whose range holds this byte; else -1
};

// Reads the orders once; every entry point of the shim calls it first.
void Setup();

// Whether the descriptor, or a path about to be opened, is watched.
bool WatchedFd(int fd);
bool WatchedPath(const char* path);

// Marks a descriptor as watched or not (after open and close); returns it.
int SetWatched(int fd, bool watched);

// Counts a call on a watched target; the fault ordered for it, or null.
const Fault* Next(Call call);

// The same for a call on `count` bytes at `offset`, which also meets a fault ordered for the
// first call over a byte in that range.
const Fault* NextAt(Call call, long long offset, unsigned long count);

}  // namespace fault
