/*
 * Supplies the separate steps of a save by rename, which callers put together: create a temporary,
 * fill and flush it, move it to its name, flush the folder. The temporary lies in the target's own
 * folder because a rename works only within one file system. The steps hand on their state through
 * descriptors and paths alone, and each reports failure as an errno, so the caller decides what to
 * clean up once the temporary has been created.
 */
#include "files/save_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/flush.h"
#include "files/write_all.h"
#include "platform/random.h"

namespace {

// The folder part of a path ("." for a bare name) and its last component.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a" the part before the slash is empty, so the root is named explicitly.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::size_t kTagLength = 10;
constexpr char kTagLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

int CreateTemporaryBeside(const std::string& target, OpenFile& file, std::string& temporary) {
    const std::string folder = FolderOf(target);
    // For "keys/a.bin" the prefix is "keys/.a.bin.", to which the random tag is added; the root
    // gets no second slash.
    const std::string prefix =
        (folder == "/" ? "/" : folder + "/") + "." + BaseOf(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path;
        if (!RandomName(prefix, kTagLength, kTagLetters, path)) return EIO;
        int fd;
        do {
            // O_EXCL makes the open fail on a name already taken, which leads to a new random
            // name, up to 100 attempts in all.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            struct stat st {};
            // With O_CREAT, ENOENT points to the folder rather than the file, so the folder is
            // looked at before ENOTDIR is reported.
            if (err == ENOENT && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ENOTDIR;
            return err;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // Saved first, since close and unlink may change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        // The caller's file and temporary are set only here, after the last step that can fail, so
        // a failed call leaves both as they were.
        file.fd = fd;
        file.standardStream = false;
        file.device = st.st_dev;
        file.inode = st.st_ino;
        temporary = path;
        return 0;
    }
    return EEXIST;
}

int WriteWhole(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t length) {
    if (const int err = WriteAllAt(fd, data, size, 0); err != 0) return err;
    // The zeros begin where the data ends: with size 100 and length 4096 they fill bytes 100 to
    // 4095.
    if (const int err = WriteZerosAt(fd, size, length); err != 0) return err;
    return FlushDescriptor(fd, FlushScope::Data);
}

int PutTemporaryAt(const std::string& temporary, const std::string& target, bool mayReplace) {
    const char* from = temporary.c_str();
    const char* to = target.c_str();
    if (mayReplace) return ::rename(from, to) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean that the flag or the call is not supported; others, EEXIST among them,
    // are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link fails with EEXIST if the target's name is taken, so nothing is replaced; removing the
    // old name then completes the move.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Neither way is offered (a file system without hard links): look, then rename.
    struct stat st {};
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

int RenameOverInFolder(int folderFd, const std::string& from, const std::string& to) {
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0 ? 0 : errno;
}

int FlushFolder(int folderFd) { return FlushDescriptor(folderFd, FlushScope::All); }

int FlushFolderOf(const std::string& name) {
    // A folder can be opened only for reading, which is enough for fsync.
    const int fd = ::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = FlushFolder(fd);
    ::close(fd);
    return err;
}
