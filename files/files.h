// File services: opening, reading and writing data files and key files, with the system's
// failures either returned (tested steps) or ending the run with the report (checked steps).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/write_all.h"

struct OpenFile {
    int fd = -1;
    bool standardStream = false;  // the empty name: standard input; closing leaves it open
    dev_t device = 0;
    ino_t inode = 0;
    int lockFd = -1;  // the descriptor LockDataFile holds the locks on, closed with the file
};

// Opens a data file found by the directory search for reading and writing. The open never
// follows a symbolic link and never opens a device or FIFO (a swapped-in special file is
// refused without side effects); the result must be a regular file whose owner may write
// it, else EACCES (or EISDIR for a directory). Returns 0 or the errno of the failure.
int OpenDataFile(const std::string& path, OpenFile& file);

// OpenDataFile for `path` in the open directory `directoryFd` (opened relative to it, so
// that the directory's own name is not walked again).
int OpenDataFileAt(int directoryFd, const std::string& path, OpenFile& file);

// Opens `path` in the open directory `directoryFd` for reading only, never through a link
// and never waiting (O_NONBLOCK, cleared once it is known to be a regular file): anything but
// a regular file is refused (EISDIR for a directory, else EACCES). A read-only file is fine.
// Returns 0 or the errno.
int OpenFileToReadAt(int directoryFd, const std::string& path, OpenFile& file);

// Locks the open data file exclusively for as long as it stays open, without waiting: a
// flock and a record write lock over the whole file, both owned by an open file of its own
// (no close of another descriptor of the file drops them), seen by other programs that ask
// either way. Returns 0 when the locks are held (where the file system keeps no locks of a
// kind, no other program can hold one either; where it keeps record locks only per process,
// the flock alone is held), EWOULDBLOCK when another open file holds a flock or a record lock
// of any kind on any part of it (a read lock too), with nothing held then, or the errno of
// another failure.
int LockDataFile(OpenFile& file);

// True when `file` is the file that the process's standard output or standard error writes
// to (a log they are redirected to). Looks at the descriptors only; opens nothing.
bool IsOwnOutput(const OpenFile& file);

// The device and inode of the file `name` names (following links), looked up without
// opening it. False when there is none (missing, or not to be looked up).
bool IdentifyFile(const std::string& name, dev_t& device, ino_t& inode);

// Opens an existing internal key file for reading and writing, with the same read-only
// rule. A name that is not a regular file (a directory: EISDIR, else EACCES) is refused
// without being opened. The empty name is standard input. Returns 0 or the errno.
int OpenInternalKeyFile(const std::string& name, OpenFile& file);

// Opens a text file for reading only (a read-only file is fine; a link is followed): a
// regular file, or a FIFO or pipe (a named FIFO, /dev/stdin on a pipe, a shell's <(...)),
// which is opened without waiting for a writer and left non-blocking, so that each read
// must wait for input first (IsPipe). Anything else (a directory: EISDIR, a device or
// socket: EACCES) is refused without being opened, so that nothing can act on a device. The
// empty name is standard input, whatever it is. Returns 0 or the errno of the failure.
int OpenTextFile(const std::string& name, OpenFile& file);

// True when the open file, other than standard input, is a FIFO or pipe.
bool IsPipe(const OpenFile& file);

// Why `name` could not be opened as a key file, for a message: "not a regular file (a
// FIFO)" and the like for special files, else the system's text for `err`.
std::string OpenFailureReason(const std::string& name, int err);

// Whether users other than the owner may read or write the open regular file or FIFO: the
// sum of the flags below (0 for standard streams and other special files).
constexpr int kReadableByOthers = 1;
constexpr int kWritableByOthers = 2;
int AccessBeyondOwner(const OpenFile& file);

// ReadAt's result when a break (BreakPending, platform/signals.h) cut the read short: the
// caller ends the run (EndRunByBreak). Negative, as a failure is, so that it never passes for
// bytes read.
constexpr long long kReadBroken = -EINTR;

// Reads up to `size` bytes at `offset` (or at the current position), as many as the file
// gives: fewer only at its end. Returns the count, or -errno when a read fails, also after
// part of the request came (a part could pass for the end). A read interrupted by a signal
// is repeated, unless a break is pending and not deferred: kReadBroken then. On standard
// input it waits for input first, with the same exception (WaitForInputOrBreak); the
// caller shows what the console holds before (a person may be waiting for it).
long long ReadAt(OpenFile& file, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes `size` bytes at `offset` (or at the current position when `offset` is kAtPosition).
// Returns the count actually stored (short only when the system stored fewer) and sets
// `err` to the errno that stopped it, or 0.
std::size_t WriteAt(OpenFile& file, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                    int& err);

// Starts writing back `size` bytes at `offset` to the disk without waiting, so that the
// final flush overlaps the work. Failures are left to the flush to report.
void StartWriteBack(OpenFile& file, std::uint64_t offset, std::size_t size);

// Starts flushing the file's data to the disk in the background, as FlushAndClose does,
// unless such a flush still runs; returns at once. A background flush that fails is kept
// for FlushAndClose to report, so that a failure is still seen at the close and nowhere
// else. Does nothing for a standard stream or where the system offers no such flush.
void StartBackgroundFlush(OpenFile& file);

// Flushes the file's data to the disk and closes it (after any background flush of it has
// ended). Returns 0 or the errno of the first failure, a failed background flush included
// (the descriptor is closed in every case). A standard stream is not closed.
int FlushAndClose(OpenFile& file);

// Closes without flushing (a background flush of it is waited for, its result dropped).
// Returns 0 or the errno.
int CloseFile(OpenFile& file);

// Lets go of the locks that LockDataFile took on a data file still open, if any: for the
// ends of the run that leave it open. A flush still running in the kernel can keep the file
// open past the exit, and with it the lock. Safe to call at any time.
void UnlockDataFileOnExit();

// True when `a` and `b` name the same file (device and inode).
bool SameFile(const OpenFile& a, dev_t device, ino_t inode);

// How many descriptors the process may hold open at once (its soft limit).
std::size_t OpenFileRoom();
