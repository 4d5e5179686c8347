/*
 * Lets a batch of files share one syncfs: FlushesWithFileSystem picks the files by file system
 * type, WaitForWriteBack pushes out each one's data, and FlushFileSystem then finishes them
 * together.
 */
#include "files/group_flush.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>

#include "files/file_system.h"
#include "files/flush.h"

#ifndef F2FS_SUPER_MAGIC
#define F2FS_SUPER_MAGIC 0xF2F52010
#endif

bool FlushesWithFileSystem(const OpenFile& file) {
    FileSystemFacts fs;
    // A failed lookup answers no, just as an unlisted type does.
    if (file.fd < 0 || file.standardStream || FileSystemOf(file.fd, file.device, fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC: return true;
        default: return false;
    }
}

int WaitForWriteBack(OpenFile& file) {
    constexpr unsigned kAll =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    for (;;) {
        // Offset 0 with length 0 covers everything to the end of the file; a call interrupted by a
        // signal is repeated whole.
        if (::sync_file_range(file.fd, 0, 0, kAll) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int FlushFileSystem(const OpenFile& file) { return FlushDescriptor(file.fd, FlushScope::FileSystem); }
