#include "files/dry_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The path through /proc of descriptor `fd`.
void ProcPath(int fd, char (&path)[64]) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

int OpenRetrying(int directoryFd, const char* path, int flags) {
    int fd;
    do {
        fd = ::openat(directoryFd, path, flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What opening the file behind `probeFd` for writing would refuse, asked without opening
// it so: EACCES, EROFS, ETXTBSY and the like, or 0. Without /proc nothing can be asked.
int WriteRefusal(int probeFd) {
    char path[64];
    ProcPath(probeFd, path);
    if (::access(path, W_OK) == 0) return 0;
    return errno == ENOENT ? 0 : errno;
}

// The record lock that LockDataFile takes, asked for on `fd` without taking it.
int TestRecordLock(int fd) {
    for (const int request : {F_OFD_GETLK, F_GETLK}) {
        int err;
        for (;;) {
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            if (::fcntl(fd, request, &range) == 0) return range.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
            err = errno;
            if (err != EINTR) break;
        }
        // EINVAL: no locks of the open file kind here; the classic kind is asked then.
        if (err != EINVAL) return err == EOPNOTSUPP || err == ENOSYS ? 0 : err;
    }
    return 0;
}

}  // namespace

int OpenDataFileReadOnlyAt(int directoryFd, const std::string& path, OpenFile& file) {
    // As OpenDataFileAt: O_PATH touches nothing and follows no link.
    const int probe = OpenRetrying(directoryFd, path.c_str(), O_PATH | O_NOFOLLOW);
    if (probe < 0) return errno;
    struct stat st {};
    int err = ::fstat(probe, &st) != 0      ? errno
              : S_ISDIR(st.st_mode)         ? EISDIR
              : !S_ISREG(st.st_mode)        ? EACCES
              : (st.st_mode & S_IWUSR) == 0 ? EACCES
                                            : WriteRefusal(probe);
    int fd = -1;
    if (err == 0) {
        char viaProc[64];
        ProcPath(probe, viaProc);
        fd = OpenRetrying(AT_FDCWD, viaProc, O_RDONLY);
        if (fd < 0 && errno == ENOENT)
            fd = OpenRetrying(directoryFd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) err = errno;
    }
    ::close(probe);
    if (err != 0) return err;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !S_ISREG(now.st_mode)) {
        ::close(fd);
        return EACCES;
    }
    file.fd = fd;
    file.standardStream = false;
    file.device = now.st_dev;
    file.inode = now.st_ino;
    return 0;
}

int ProbeDataFileLock(const OpenFile& file) {
    // A flock of an open file of its own, let go at once: what another program holds, or
    // holds at that instant, refuses it.
    char viaProc[64];
    ProcPath(file.fd, viaProc);
    const int own = OpenRetrying(AT_FDCWD, viaProc, O_RDONLY);
    const int target = own >= 0 ? own : file.fd;
    int err;
    do {
        err = ::flock(target, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (err == EINTR);
    if (err == 0) ::flock(target, LOCK_UN);
    if (own >= 0) ::close(own);
    if (err == EWOULDBLOCK) return EWOULDBLOCK;
    if (err != 0 && err != EOPNOTSUPP && err != ENOSYS && err != EINVAL) return err;
    return TestRecordLock(file.fd);
}
