#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "files/background_flush.h"
#include "files/flush.h"
#include "platform/signals.h"

namespace {

// A standard stream's file, when it is a regular one.
struct OutputFile {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

OutputFile LookAtOutput(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, st.st_dev, st.st_ino};
}

// Refuses what may not be rewritten: anything but a regular file, and a file its owner may
// not write (read-only counts for every user, root included).
int CheckUpdatable(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if ((st.st_mode & S_IWUSR) == 0) return EACCES;
    return 0;
}

int Finish(int fd, OpenFile& file, bool checkUpdatable) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (checkUpdatable) {
        if (const int err = CheckUpdatable(st); err != 0) {
            ::close(fd);
            return err;
        }
    }
    file.fd = fd;
    file.standardStream = false;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return 0;
}

// ENOENT splits into "file not found" and "path not found" by whether the directory exists.
int RefineMissing(const std::string& path, int err) {
    if (err != ENOENT) return err;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return err;
    struct stat st {};
    if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
    return err;
}

// A named key file that exists but is not a regular file (or, with `pipes`, a FIFO or pipe)
// is refused before it is opened: opening a device may act on it, and a FIFO opened for
// writing would wait for a reader.
int RefuseSpecial(const std::string& name, bool pipes) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || (pipes && S_ISFIFO(st.st_mode))) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
}

int OpenStandardInput(OpenFile& file) {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) return errno;
    file.fd = STDIN_FILENO;
    file.standardStream = true;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return 0;
}

int OpenWithAt(int directoryFd, const std::string& path, int flags, OpenFile& file, bool checkUpdatable) {
    int fd;
    do {
        fd = ::openat(directoryFd, path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return directoryFd == AT_FDCWD ? RefineMissing(path, errno) : errno;
    return Finish(fd, file, checkUpdatable);
}

int OpenWith(const std::string& path, int flags, OpenFile& file, bool checkUpdatable) {
    return OpenWithAt(AT_FDCWD, path, flags, file, checkUpdatable);
}

// Opens the file behind descriptor `fd` afresh through /proc (a new open file description,
// with `flags`). Returns the new descriptor, or -1 with errno set.
int ReopenDescriptor(int fd, int flags) {
    char viaProc[64];
    std::snprintf(viaProc, sizeof viaProc, "/proc/self/fd/%d", fd);
    int opened;
    do {
        opened = ::open(viaProc, flags | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    return opened;
}

}  // namespace

int OpenDataFile(const std::string& path, OpenFile& file) { return OpenDataFileAt(AT_FDCWD, path, file); }

int OpenDataFileAt(int directoryFd, const std::string& path, OpenFile& file) {
    // O_PATH touches nothing: no device is opened, no FIFO blocks, a link is not followed.
    // Only once the path is known to be a writable regular file is it opened for real.
    OpenFile probe;
    if (const int err = OpenWithAt(directoryFd, path, O_PATH | O_NOFOLLOW, probe, true); err != 0) return err;
    int fd = ReopenDescriptor(probe.fd, O_RDWR);
    const int openErr = errno;
    ::close(probe.fd);
    if (fd < 0) {
        // Without /proc, reopen by name; the O_NOFOLLOW and the identity check keep it safe.
        if (openErr != ENOENT) return openErr;
        fd = ::openat(directoryFd, path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
    }
    const int err = Finish(fd, file, true);
    if (err == 0 && (file.device != probe.device || file.inode != probe.inode)) {
        ::close(file.fd);
        file.fd = -1;
        return EACCES;
    }
    return err;
}

namespace {

// The data file whose lock LockDataFile took last, until it is closed. Files of a batch are
// locked on worker threads.
std::atomic<int> g_lockedFd{-1};

// A record lock of `type` over the whole file, from its first byte to any end it may grow to.
struct flock WholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    range.l_pid = 0;  // F_OFD_* require it
    return range;
}

// Takes an open-file-description write lock over the whole file on `fd` (open for writing),
// without waiting. It conflicts with every record lock another open file holds, classic
// POSIX locks (fcntl F_SETLK, lockf) included, read locks too, and another program's
// F_GETLK or F_OFD_GETLK sees it. It belongs to the open file, as the flock does: a classic
// POSIX lock would instead be dropped by any close of the file anywhere in this process.
// Returns 0 when held, EWOULDBLOCK when another lock is in the way, EINVAL where the system
// keeps no such locks, or the errno of another failure.
int TakeWholeFileLock(int fd) {
    for (;;) {
        struct flock range = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        return err == EAGAIN || err == EACCES ? EWOULDBLOCK : err;
    }
}

// Where open-file-description locks are not kept (older kernels), asks whether another
// process holds a classic POSIX lock anywhere in the file; none is taken. Such a system has
// no OFD locks that could be missed. Returns 0 when none, EWOULDBLOCK when one is held, or
// the errno of another failure.
int TestForRecordLocks(int fd) {
    for (;;) {
        struct flock range = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &range) == 0) return range.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
        const int err = errno;
        if (err != EINTR) return err;
    }
}

// True when `err` says that the file system keeps no locks of the kind asked for.
bool NoLocksKept(int err) { return err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

}  // namespace

int LockDataFile(OpenFile& file) {
    // Two locks, both belonging to this open file (closing some other descriptor of the same
    // file drops neither): the flock, which flock(1) and other runs take, and a record lock
    // (TakeWholeFileLock), which databases, office programs and file servers take. A file
    // another program holds either kind on is refused. They are held on a descriptor of
    // their own that no flush uses: a flush still running in the kernel keeps its
    // descriptor's file open past the process's end, and a lock on that one would outlive a
    // killed run and make the next run skip the file.
    const int lockFd = ReopenDescriptor(file.fd, O_RDWR);  // a write lock needs write access
    // Without /proc the locks go on the file's own descriptor, as the only one there is.
    const int target = lockFd >= 0 ? lockFd : file.fd;
    int err;
    do {
        err = ::flock(target, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (err == EINTR);
    // A file system that keeps no flocks cannot be locked by another run either.
    if (NoLocksKept(err)) err = 0;
    const bool flocked = err == 0;
    if (err == 0) err = TakeWholeFileLock(target);
    // Where record locks are kept only the classic way, the flock is the lock held; a
    // classic POSIX lock of this process would not survive a close of the file elsewhere in
    // it, so the test for other programs' locks is all that is done.
    if (err == EINVAL) err = TestForRecordLocks(target);
    if (NoLocksKept(err)) err = 0;
    if (err != 0) {
        if (lockFd >= 0) {
            ::close(lockFd);  // lets go of the flock with it
        } else if (flocked) {
            ::flock(target, LOCK_UN);
        }
        return err;
    }
    file.lockFd = lockFd;
    g_lockedFd = target;
    return 0;
}

bool IsOwnOutput(const OpenFile& file) {
    // What standard output and error are stays so for the run: looked at once.
    static const std::array<OutputFile, 2> outputs = {LookAtOutput(STDOUT_FILENO),
                                                      LookAtOutput(STDERR_FILENO)};
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const OutputFile& o) { return o.regular && SameFile(file, o.device, o.inode); });
}

bool IdentifyFile(const std::string& name, dev_t& device, ino_t& inode) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

int OpenInternalKeyFile(const std::string& name, OpenFile& file) {
    if (name.empty()) return OpenStandardInput(file);
    if (const int err = RefuseSpecial(name, false); err != 0) return err;
    // O_NONBLOCK: a special file swapped in after the check still cannot make the open wait.
    return OpenWith(name, O_RDWR | O_NONBLOCK, file, true);
}

int OpenFileToReadAt(int directoryFd, const std::string& path, OpenFile& file) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    if (const int err = OpenWithAt(directoryFd, path, flags, file, false); err != 0) return err;
    struct stat st {};
    int err = ::fstat(file.fd, &st) != 0 ? errno
              : S_ISDIR(st.st_mode)      ? EISDIR
              : !S_ISREG(st.st_mode)     ? EACCES
                                         : 0;
    if (err == 0 && ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err != 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    return err;
}

int OpenTextFile(const std::string& name, OpenFile& file) {
    if (name.empty()) return OpenStandardInput(file);
    if (const int err = RefuseSpecial(name, true); err != 0) return err;
    // O_NONBLOCK: the open of a FIFO does not wait for a writer (the reads wait instead,
    // where a break ends the wait), and a device swapped in after the check cannot make it
    // wait either.
    if (const int err = OpenWith(name, O_RDONLY | O_NONBLOCK, file, false); err != 0) return err;
    struct stat st {};
    int err = ::fstat(file.fd, &st) != 0                      ? errno
              : S_ISDIR(st.st_mode)                           ? EISDIR
              : !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) ? EACCES
                                                              : 0;
    // A regular file is read as usual; only the open had to be kept from waiting. A pipe
    // stays non-blocking: every read of it waits for input first.
    if (err == 0 && S_ISREG(st.st_mode) &&
        ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    return err;
}

std::string OpenFailureReason(const std::string& name, int err) {
    struct stat st {};
    if (!name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return "not a regular file (a directory)";
        if (S_ISFIFO(st.st_mode)) return "not a regular file (a FIFO)";
        if (S_ISSOCK(st.st_mode)) return "not a regular file (a socket)";
        return "not a regular file (a device)";
    }
    return std::strerror(err);
}

bool IsPipe(const OpenFile& file) {
    struct stat st {};
    return !file.standardStream && ::fstat(file.fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

int AccessBeyondOwner(const OpenFile& file) {
    struct stat st {};
    if (file.standardStream || ::fstat(file.fd, &st) != 0) return 0;
    // Whoever may open a FIFO can take key text out of it or put other text in.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return 0;
    int access = 0;
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) access |= kReadableByOthers;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) access |= kWritableByOthers;
    return access;
}

long long ReadAt(OpenFile& file, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // Standard input can wait for ever: a break that comes just before the read still
        // ends the wait.
        if (file.standardStream && WaitForInputOrBreak(file.fd)) return kReadBroken;
        const ssize_t n = offset == kAtPosition
                              ? ::read(file.fd, data + got, size - got)
                              : ::pread(file.fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno != EINTR) return -errno;
            // A key read from a pipe or the terminal can wait for ever: a break ends it
            // (while a data file is in hand breaks are deferred and the read goes on).
            if (BreakPending()) return kReadBroken;
            continue;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

std::size_t WriteAt(OpenFile& file, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                    int& err) {
    return WriteUntilStored(file.fd, data, size, offset, err);
}

void StartWriteBack(OpenFile& file, std::uint64_t offset, std::size_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(file.fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)size;
#endif
}

void StartBackgroundFlush(OpenFile& file) {
    if (file.fd >= 0 && !file.standardStream) StartFlushInBackground(file.fd);
}

int FlushAndClose(OpenFile& file) {
    if (file.fd < 0) return 0;
    int err = 0;
    if (!file.standardStream) {
        err = EndFlushInBackground(file.fd);
        const int flushErr = FlushDescriptor(file.fd, FlushScope::Data);
        if (err == 0) err = flushErr;
    }
    const int closeErr = CloseFile(file);
    return err != 0 ? err : closeErr;
}

void UnlockDataFileOnExit() {
    if (const int fd = g_lockedFd.exchange(-1); fd >= 0) {
        struct flock range = WholeFile(F_UNLCK);
        ::fcntl(fd, F_OFD_SETLK, &range);
        ::flock(fd, LOCK_UN);
    }
}

int CloseFile(OpenFile& file) {
    if (file.fd < 0) return 0;
    for (int fd : {file.fd, file.lockFd}) {
        int held = fd;
        if (fd >= 0) g_lockedFd.compare_exchange_strong(held, -1);
    }
    EndFlushInBackground(file.fd);
    int err = 0;
    if (!file.standardStream && ::close(file.fd) != 0 && errno != EINTR) err = errno;
    file.fd = -1;
    // The lock goes last, once the file is closed.
    if (file.lockFd >= 0) ::close(file.lockFd);
    file.lockFd = -1;
    return err;
}

bool SameFile(const OpenFile& a, dev_t device, ino_t inode) { return a.device == device && a.inode == inode; }

std::size_t OpenFileRoom() {
    // The run never changes its limit once the data pass has begun: asked once.
    static const std::size_t room = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return std::size_t{1024};
        return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20));
    }();
    return room;
}
