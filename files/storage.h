// What the file system under a data file keeps of the bytes a rewrite in place replaces,
// and the room that rewrite needs.
#pragma once

#include <cstdint>

#include "files/files.h"

// Where a rewrite in place writes its new bytes.
enum class OldBytes {
    Replaced,      // over the old ones, as far as the system tells
    CopyOnWrite,   // to new blocks, always: the file system copies on write (btrfs, ZFS, ...)
    SharedBlocks,  // to new blocks for the parts this file shares with another file or a
                   // snapshot (reflinks), which keep the old bytes
};

struct StorageFacts {
    OldBytes oldBytes = OldBytes::Replaced;
    // The file system's name for the messages ("btrfs", "XFS", ...), or "" when unknown.
    const char* fileSystem = "";
    // The file system's id (statfs f_fsid, else the device), to tell one from another.
    std::uint64_t volume = 0;
    // Bytes this user may still write there (statvfs f_bavail), or -1 when unknown or, where
    // the rewrite replaces the old bytes, not looked up.
    std::int64_t freeBytes = -1;
};

// Looks at the file system of the open `file` (files/file_system.h; where new blocks are
// written, fstatvfs; on a file system that shares blocks between files, the file's extent
// map, FIEMAP) and fills `facts`. Reads only. Returns 0, or the errno of a failed fstat or
// fstatfs (`facts` then says Replaced, free unknown).
int LookAtStorage(const OpenFile& file, StorageFacts& facts);

// Makes sure that rewriting the open data file in place needs no new space: the file's
// whole length is reserved (allocated where it is not, keeping length and bytes), as a file
// with holes needs. Where the rewrite writes new blocks all the same (a copy-on-write file
// system, blocks shared with another file or a snapshot: files/storage.h, which fills
// `facts`), reserving covers nothing, so the free space must hold the whole file. Returns 0
// when done, or when the system cannot reserve and the file has no holes; else the errno
// (ENOSPC: no room, and the file is unchanged; EOPNOTSUPP: a file with holes that cannot be
// reserved).
int ReserveDataFileSpace(OpenFile& file, StorageFacts& facts);
