#include "files/storage.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_system.h"

namespace {

// Magic numbers of statfs f_type (linux/magic.h has only some of them).
constexpr long kBtrfs = 0x9123683E;
constexpr long kBcachefs = static_cast<long>(0xca451a4eL);
constexpr long kZfs = 0x2fc12fc1;
constexpr long kXfs = 0x58465342;
constexpr long kOcfs2 = 0x7461636f;

// True when some extent of the file is shared with another file (a reflink, a snapshot).
// Asks for the extents a few dozen at a time; a file system that cannot tell says no.
bool HasSharedExtents(int fd, std::uint64_t length) {
    constexpr unsigned kBatch = 32;
    alignas(
        struct fiemap) unsigned char buffer[sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent)];
    std::uint64_t from = 0;
    while (from < length) {
        std::memset(buffer, 0, sizeof buffer);
        auto* map = reinterpret_cast<struct fiemap*>(buffer);
        map->fm_start = from;
        map->fm_length = length - from;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0) return true;
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) return false;
            from = e.fe_logical + e.fe_length;
        }
    }
    return false;
}

int LookAt(const OpenFile& file, const struct stat& st, StorageFacts& facts) {
    facts = StorageFacts{};
    FileSystemFacts fs;
    if (const int err = FileSystemOf(file.fd, st.st_dev, fs); err != 0) return err;
    facts.volume = fs.fsid != 0 ? fs.fsid : static_cast<std::uint64_t>(st.st_dev);
    const long type = fs.type;
    if (type == kBtrfs || type == kBcachefs || type == kZfs) {
        facts.fileSystem = type == kBtrfs ? "btrfs" : type == kZfs ? "ZFS" : "bcachefs";
        facts.oldBytes = OldBytes::CopyOnWrite;
    } else if ((type == kXfs || type == kOcfs2) && st.st_size > 0 &&
               HasSharedExtents(file.fd, static_cast<std::uint64_t>(st.st_size))) {
        facts.fileSystem = type == kXfs ? "XFS" : "OCFS2";
        facts.oldBytes = OldBytes::SharedBlocks;
    }
    // The free space matters only where the rewrite needs new blocks.
    struct statvfs vfs {};
    if (facts.oldBytes != OldBytes::Replaced && ::fstatvfs(file.fd, &vfs) == 0)
        facts.freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    return 0;
}

}  // namespace

int LookAtStorage(const OpenFile& file, StorageFacts& facts) {
    facts = StorageFacts{};
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    return LookAt(file, st, facts);
}

int ReserveDataFileSpace(OpenFile& file, StorageFacts& facts) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    LookAt(file, st, facts);
    if (st.st_size <= 0) return 0;
    int err = 0;
    do {
        err = ::fallocate(file.fd, 0, 0, st.st_size) == 0 ? 0 : errno;
    } while (err == EINTR);
    if (err != 0 && err != EOPNOTSUPP && err != ENOSYS) return err;
    // Blocks that are written anew need free room for all of them, and a little for the
    // checksums and maps of the new blocks; the file's own old blocks are let go only once
    // the new ones are on the disk.
    const std::int64_t needed = st.st_size + st.st_size / 64;
    if (facts.oldBytes != OldBytes::Replaced && facts.freeBytes >= 0 && facts.freeBytes < needed)
        return ENOSPC;
    if (err == 0) return 0;
    // Without reservation a file whose bytes all have their blocks is still safe: each
    // write lands on space it already has. One with holes could run out half rewritten.
    const bool holes = static_cast<long long>(st.st_blocks) * 512 < static_cast<long long>(st.st_size);
    return holes ? EOPNOTSUPP : 0;
}
