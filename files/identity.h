// A file's identity and state as the run journal keeps them, and paths made absolute, so
// that a file can be known again by another run.
#pragma once

#include <cstdint>
#include <string>

#include "files/files.h"

// The identity and state of a data file as the journal keeps them.
struct FileStamp {
    std::uint64_t device = 0;
    // The file system's id (statfs f_fsid, both halves) where it has one, else the device:
    // unlike the device number it survives a renumbering of the devices at a restart. Some
    // file systems derive it from the device all the same, which is why the journal keeps
    // the path too.
    std::uint64_t volume = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
};

// The stamp of an open file (fstat, fstatfs). Returns 0 or the errno.
int StampOpenFile(const OpenFile& file, FileStamp& stamp);

// The stamp of the regular file at `path` (lstat, statfs), not following a link. Returns 0, ENOENT when
// there is no such regular file, or another errno.
int StampPath(const std::string& path, FileStamp& stamp);

// `path` made absolute against the working directory (unchanged when it is absolute or the
// working directory is unknown).
std::string AbsolutePath(const std::string& path);
