#include "files/identity.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void FillStamp(const struct stat& st, const struct statfs* fs, FileStamp& stamp) {
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.volume = stamp.device;
    if (fs != nullptr) {
        int halves[2];
        static_assert(sizeof halves == sizeof fs->f_fsid);
        std::memcpy(halves, &fs->f_fsid, sizeof halves);
        const std::uint64_t id = std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32 |
                                 static_cast<std::uint32_t>(halves[1]);
        if (id != 0) stamp.volume = id;
    }
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

int StampOpenFile(const OpenFile& file, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    struct statfs fs {};
    FillStamp(st, ::fstatfs(file.fd, &fs) == 0 ? &fs : nullptr, stamp);
    return 0;
}

int StampPath(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENOENT;
    struct statfs fs {};
    FillStamp(st, ::statfs(path.c_str(), &fs) == 0 ? &fs : nullptr, stamp);
    return 0;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
    std::string base = buffer;
    if (base.back() != '/') base += '/';
    return base + path;
}
