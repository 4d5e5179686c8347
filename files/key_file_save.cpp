#include "files/key_file_save.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// The directory part of a path ("." for a bare name) and its last component.
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name nobody can guess: random letters and digits from the kernel's generator.
bool RandomTag(char* tag, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[16];
    if (length > sizeof bytes) return false;
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::getrandom(bytes + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < length; ++i) tag[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return true;
}

// Creates the temporary beside `target`. A long name is cut so that the temporary's own
// name stays within what every file system takes.
int CreateTemporary(const std::string& target, KeyFileSave& save) {
    const std::string directory = DirectoryOf(target);
    const std::string prefix =
        (directory == "/" ? "/" : directory + "/") + "." + BaseOf(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[10];
        if (!RandomTag(tag, sizeof tag)) return EIO;
        const std::string path = prefix + std::string(tag, sizeof tag);
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            struct stat st {};
            if (err == ENOENT && (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                return ENOTDIR;
            return err;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        save.file.fd = fd;
        save.file.standardStream = false;
        save.file.device = st.st_dev;
        save.file.inode = st.st_ino;
        save.temporary = path;
        return 0;
    }
    return EEXIST;
}

// Puts the temporary at the target. Without leave to replace, the rename must not replace
// anything: where the file system cannot rename that way, a hard link does the same.
int PlaceTemporary(const KeyFileSave& save) {
    const char* from = save.temporary.c_str();
    const char* to = save.target.c_str();
    if (save.mayReplace) return ::rename(from, to) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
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

// The new directory entry is on the disk only once the directory itself is flushed.
int FlushDirectoryOf(const std::string& target) {
    const int fd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    ::close(fd);
    return err;
}

}  // namespace

NameInfo LookAtName(const std::string& name) {
    NameInfo info;
    struct stat st {};
    if (name.empty()) {
        if (::fstat(STDIN_FILENO, &st) != 0) return info;
    } else if (::stat(name.c_str(), &st) != 0) {
        // Anything but a missing entry (a dangling link, no search access) is taken as there.
        struct stat entry {};
        info.exists = errno != ENOENT || ::lstat(name.c_str(), &entry) == 0;
        return info;
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.ownerMayWrite = (st.st_mode & S_IWUSR) != 0;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

int BeginKeyFileSave(const std::string& name, bool mayReplace, KeyFileSave& save) {
    save = KeyFileSave{};
    save.mayReplace = mayReplace;
    if (name.empty()) {
        save.file.fd = STDOUT_FILENO;
        save.file.standardStream = true;
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) return errno;
        save.file.device = st.st_dev;
        save.file.inode = st.st_ino;
        return 0;
    }
    if (name.back() == '/') return EISDIR;
    save.target = name;
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) == 0) {
        if (!mayReplace) return EEXIST;
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return EACCES;
        // A link keeps pointing where it did: the file it leads to is the one replaced.
        if (S_ISLNK(entry.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(name.c_str(), resolved) == nullptr) return errno;
            save.target = resolved;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    return CreateTemporary(save.target, save);
}

int CommitKeyFileSave(KeyFileSave& save) {
    if (save.file.standardStream) {
        int err = 0;
        if (::fdatasync(save.file.fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
        save.file.fd = -1;
        return err;
    }
    int err = 0;
    if (::fdatasync(save.file.fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (::close(save.file.fd) != 0 && errno != EINTR && err == 0) err = errno;
    save.file.fd = -1;
    if (err == 0) err = PlaceTemporary(save);
    if (err != 0) {
        AbandonKeyFileSave(save);
        return err;
    }
    save.temporary.clear();
    return FlushDirectoryOf(save.target);
}

void AbandonKeyFileSave(KeyFileSave& save) {
    if (save.file.fd >= 0 && !save.file.standardStream) ::close(save.file.fd);
    save.file.fd = -1;
    if (!save.temporary.empty()) ::unlink(save.temporary.c_str());
    save.temporary.clear();
}
