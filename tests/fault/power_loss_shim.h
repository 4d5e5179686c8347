// What the two halves of the power-cut shim share: the file contents and time stamps
// (power_loss_shim.cpp) and the folder entries (power_loss_entries.cpp). Loaded into the
// program with LD_PRELOAD by the end-to-end tests; never part of it.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>

namespace power_cut {

// The next definition of libc's `name` after the shim's own: calls through it are not seen
// by the shim.
template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The program writes and flushes on several threads; the bookkeeping goes one at a time.
// Every call below wants it held.
std::recursive_mutex& Lock();

// Reads the orders (TOLVANEX_POWER_CUT) the first time; cheap afterwards.
void Setup();

// True when the orders ask for the metadata model: time stamps and folder entries that only
// a full flush makes durable.
bool MetadataModel();

// Counts a write, a flush or (with the metadata model) a change of a folder entry; at the
// crash point it does not return: the cut happens and the process ends with status 86.
void Count();

// Each recorded change gets the next number; a flush covers those up to the last number
// given out when it was called.
std::uint64_t NextSequence();
std::uint64_t LastSequence();

// One random bit of the cut's stream (seeded from the orders).
unsigned Coin();

// Ends the process with status 87 and `why` on standard error: the shim cannot model what
// the program just did (its spare folder is missing, say), so no test may pass on it.
[[noreturn]] void GiveUp(const char* why);

// The folder with this identity was flushed: its entry changes numbered up to `upTo` are on
// the disk.
void FolderFlushed(dev_t device, ino_t folder, std::uint64_t upTo);

// The whole file system was flushed: every entry change on it numbered up to `upTo` is on the
// disk.
void FileSystemFlushed(dev_t device, std::uint64_t upTo);

// At the cut: takes back a random part of the entry changes not on the disk yet, newest
// first. A change that is taken back takes every later change of the same names with it
// (the disk cannot hold a later change of a name without the earlier one).
void UndoEntries();

}  // namespace power_cut
