/*
 * Wraps the system calls for files named within an open folder, starting an open, lock, read, cut
 * or flush again when a signal interrupts it. Nothing is remembered between calls: the caller owns
 * the descriptor an open sets and passes it on until CloseStateFile. InspectStateFile records the
 * device and inode that StateFileStillNamed later compares with the name; a check made before
 * LockStateFile cannot see a rename that happens during the wait.
 */
#include "files/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void Describe(const struct stat& st, StateFileInfo& info) {
    info.regular = S_ISREG(st.st_mode);
    info.ours = st.st_uid == ::geteuid();
    info.mode = st.st_mode & 07777;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

}  // namespace

int OpenStateFile(int folderFd, const std::string& name, StateOpen how, int& fd) {
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    flags |= how == StateOpen::Read ? O_RDONLY : O_RDWR;
    if (how == StateOpen::CreateWrite) flags |= O_CREAT;
    do {
        fd = ::openat(folderFd, name.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int CreateStateFile(int folderFd, const std::string& name, int& fd) {
    do {
        fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int InspectStateFile(int fd, StateFileInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    Describe(st, info);
    return 0;
}

bool StateFileStillNamed(int folderFd, const std::string& name, const StateFileInfo& info) {
    struct stat st {};
    // A lookup that fails for whatever reason, not only a missing name, counts as no longer named.
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return st.st_dev == info.device && st.st_ino == info.inode;
}

int LockStateFile(int fd, bool exclusive) {
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void UnlockStateFile(int fd) {
    if (fd >= 0) ::flock(fd, LOCK_UN);
}

int ReadStateFile(int fd, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::uint8_t buffer[1 << 16];
    // Reads until pread returns 0 instead of relying on a size: 100000 bytes arrive as at most
    // 65536, then the rest. The explicit offset leaves the descriptor's own position alone.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, as later calls may change errno.
            const int err = errno;
            bytes.clear();
            return err;
        }
        if (got == 0) return 0;
        bytes.insert(bytes.end(), buffer, buffer + got);
        at += got;
    }
}

int ReadStateFileAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // End of file is success with a short count: 32 bytes asked at offset 90 of a 100-byte
        // file give got = 10.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int CutStateFile(int fd, std::uint64_t size) {
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int FlushStateFile(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void CloseStateFile(int& fd) {
    if (fd >= 0) ::close(fd);
    // Makes a second close harmless, where the old number might by then belong to another file.
    fd = -1;
}

int RemoveStateFile(int folderFd, const std::string& name) {
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
}
