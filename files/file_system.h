// What the run needs to know of the file system an open file lies on, looked up once per
// file system and thread: asking the system for every file costs (on ext4 a statfs sums a
// counter of every processor).
#pragma once

#include <sys/types.h>

#include <cstdint>

struct FileSystemFacts {
    long type = 0;           // statfs f_type (0 when the system could not tell)
    std::uint64_t fsid = 0;  // statfs f_fsid, both halves (0 when it has none)
};

// The facts of the file system of descriptor `fd`, which lies on device `device` (its
// st_dev): from this thread's memory of that device, else from fstatfs, then remembered.
// Returns 0, or the errno of a failed fstatfs (nothing remembered then, `facts` zero).
int FileSystemOf(int fd, dev_t device, FileSystemFacts& facts);
