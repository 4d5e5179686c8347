/*
 * Builds the stamp by which a later run can recognise a file, from an open descriptor or from a
 * path. Both ways end in FillStamp, and their stamps compare equal only if both form the file
 * system id alike: StampPath joins the halves of f_fsid itself, while StampOpenFile takes the id
 * from FileSystemOf.
 */
#include "files/identity.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_system.h"

namespace {

void FillStamp(const struct stat& st, std::uint64_t fsid, FileStamp& stamp) {
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.volume = fsid != 0 ? fsid : stamp.device;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

int StampOpenFile(const OpenFile& file, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    FileSystemFacts facts;
    FileSystemOf(file.fd, st.st_dev, facts);
    FillStamp(st, facts.fsid, stamp);
    return 0;
}

int StampPath(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENOENT;
    struct statfs fs {};
    std::uint64_t fsid = 0;
    // A failing statfs does not fail the stamp: fsid stays 0, and FillStamp then uses the device
    // number as the volume.
    if (::statfs(path.c_str(), &fs) == 0) {
        int halves[2];
        static_assert(sizeof halves == sizeof fs.f_fsid);
        std::memcpy(halves, &fs.f_fsid, sizeof halves);
        // The casts to 32 bits unsigned keep a negative half from spreading its sign over the
        // other: halves 1 and -1 give 0x00000001FFFFFFFF.
        fsid = std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32 |
               static_cast<std::uint32_t>(halves[1]);
    }
    FillStamp(st, fsid, stamp);
    return 0;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    // The run never changes its working directory: asked once, at the first name.
    static const std::string base = [] {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
        std::string folder = buffer;
        // In the root folder getcwd already ends in a slash; from "/a" the base becomes "/a/", so
        // "b" gives "/a/b".
        if (folder.back() != '/') folder += '/';
        return folder;
    }();
    return base.empty() ? path : base + path;
}
