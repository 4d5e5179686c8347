// Flushing a descriptor to the disk, with the one rule every flush of the program follows:
// a file or file system that has nothing a flush can store (EINVAL: it cannot be flushed,
// as a pipe or terminal; EROFS: a read-only one) counts as flushed.
#pragma once

// What a flush makes durable.
enum class FlushScope {
    Data,        // the file's data and what reading it back needs (fdatasync)
    All,         // the file's data and all its metadata (fsync), as a folder needs for its entries
    FileSystem,  // everything written to the file system `fd` is on (syncfs)
};

// Flushes `fd` as `scope` says, with one system call. Returns 0 or the errno.
int FlushDescriptor(int fd, FlushScope scope);
