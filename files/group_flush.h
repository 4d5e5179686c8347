// Making many rewritten files durable together: each file's data written back and waited
// for on its own (so that a failure is still that file's), then one flush of the whole
// file system for all of them, where the file system is known to make that flush cover
// their data. It costs a fraction of a flush per file (docs/performance.md, "Many small
// files").
#pragma once

#include "files/files.h"

// True when the open file lives on a local file system whose flush of the whole file
// system (syncfs) makes its written data durable as fdatasync would: ext2/3/4, XFS,
// Btrfs, F2FS, and tmpfs (which keeps nothing on a disk). Elsewhere each file is flushed
// on its own.
bool FlushesWithFileSystem(const OpenFile& file);

// Writes back the file's data and waits until it has reached the device (not yet its cache:
// FlushFileSystem does that). Returns 0 or the errno of a write-back of this file that
// failed.
int WaitForWriteBack(OpenFile& file);

// Makes everything written to the file system of `file` durable (syncfs). Returns 0 or the
// errno (a write-back failure anywhere on that file system since `file` was opened counts).
int FlushFileSystem(const OpenFile& file);
