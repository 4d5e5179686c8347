// The journal folder: finding it, checking the path to it, and its start lock.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "journal/store.h"
#include "journal/store_io.h"

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        entry.pw_dir != nullptr && entry.pw_dir[0] == '/')
        return entry.pw_dir;
    return {};
}

// What a folder on the way to the journal folder is to the check.
enum class Role {
    kAbove,   // a folder above the base: this user's or root's, not open to others' writes
    kBase,    // XDG_STATE_HOME or the home: this user's, not open to others' writes
    kFolder,  // the journal folder: this user's, writable by no one else
};

struct Step {
    std::string name;
    Role role;
};

// Pushes the parts of `path` onto `pending` (a stack: the next part at the back), the last
// of them with `last` and those before it as kAbove. Empty parts and "." are dropped.
// Returns the number of parts.
std::size_t PushParts(const std::string& path, Role last, std::vector<Step>& pending) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = slash + 1;
    }
    for (std::size_t i = parts.size(); i-- > 0;)
        pending.push_back({parts[i], i + 1 == parts.size() ? last : Role::kAbove});
    return parts.size();
}

// Why the open folder cannot serve in its role, or nullptr when it can.
const char* Refusal(int fd, Role role) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "it cannot be examined";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    const bool ours = st.st_uid == ::geteuid();
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    switch (role) {
        case Role::kAbove:
            if (!ours && st.st_uid != 0) return "it belongs to another user";
            if (othersWrite && (st.st_mode & S_ISVTX) == 0) return "others may write to it";
            return nullptr;
        case Role::kBase:
            if (!ours) return "it belongs to another user";
            if (othersWrite && (st.st_mode & S_ISVTX) == 0) return "others may write to it";
            return nullptr;
        case Role::kFolder:
            if (!ours) return "it belongs to another user";
            if (othersWrite) return "others may write to it";
            return nullptr;
    }
    return nullptr;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Walks from the root to `base`, then `below` it, then "tolvanex" (the journal folder, named
// `folderPath` in messages), one folder at a time, creating what is missing when `create`
// (else a missing one ends the walk with its reason), and checks each
// folder (see OpenJournalFolder). Returns the journal folder's descriptor, or -1 with the
// reason in `why`.
int WalkToFolder(const std::string& base, const std::string& below, const std::string& folderPath,
                 bool create, std::string& why) {
    std::vector<Step> pending;
    pending.push_back({"tolvanex", Role::kFolder});
    PushParts(below, Role::kAbove, pending);
    const bool baseIsRoot = PushParts(base, Role::kBase, pending) == 0;
    int dirFd = ::open("/", kFolderOpen);
    std::string walked = "/";
    if (dirFd < 0) {
        why = std::string("/: ") + std::strerror(errno);
        return -1;
    }
    if (const char* refusal = Refusal(dirFd, baseIsRoot ? Role::kBase : Role::kAbove)) {
        why = "/: " + std::string(refusal);
        ::close(dirFd);
        return -1;
    }
    int links = 0;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const std::string here = step.role == Role::kFolder ? folderPath : Joined(walked, step.name);
        int fd = ::openat(dirFd, step.name.c_str(), kFolderOpen);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dirFd, step.name.c_str(), 0700) != 0 && errno != EEXIST) {
                why = here + ": " + std::strerror(errno);
                ::close(dirFd);
                return -1;
            }
            fd = ::openat(dirFd, step.name.c_str(), kFolderOpen);
        }
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st {};
            const bool link =
                ::fstatat(dirFd, step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            char target[4096];
            ssize_t length = -1;
            if (!link)
                why = here + ": it is not a folder";
            else if (step.role == Role::kFolder)
                why = here + ": it is not a folder (a symbolic link)";
            else if (st.st_uid != 0)
                why = here + ": a symbolic link that root does not own";
            else if (++links > 40)
                why = here + ": " + std::strerror(ELOOP);
            else if ((length = ::readlinkat(dirFd, step.name.c_str(), target, sizeof target)) <= 0 ||
                     static_cast<std::size_t>(length) == sizeof target)
                why = here + ": the symbolic link cannot be read";
            else
                why.clear();
            if (!why.empty()) {
                ::close(dirFd);
                return -1;
            }
            // Root's link is followed part by part, as the path itself is.
            const std::string to(target, static_cast<std::size_t>(length));
            PushParts(to, step.role, pending);
            if (to[0] == '/') {
                ::close(dirFd);
                dirFd = ::open("/", kFolderOpen);
                walked = "/";
                if (dirFd < 0) {
                    why = std::string("/: ") + std::strerror(errno);
                    return -1;
                }
            }
            continue;
        }
        ::close(dirFd);
        if (fd < 0) {
            why = here + ": " + std::strerror(errno);
            return -1;
        }
        if (const char* refusal = Refusal(fd, step.role)) {
            why = here + ": " + refusal;
            ::close(fd);
            return -1;
        }
        dirFd = fd;
        walked = Joined(walked, step.name);
    }
    return dirFd;
}

}  // namespace

bool JournalSwitchedOff() {
    const char* value = std::getenv("TOLVANEX_JOURNAL");
    return value != nullptr && std::strcmp(value, "off") == 0;
}

bool OpenJournalFolder(JournalFolder& folder, std::string& why, bool create) {
    folder.fd = -1;
    folder.readOnly = true;
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        base = HomeFolder();
        if (base.empty()) {
            why = "no home folder is known";
            return false;
        }
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The base must be this user's; under a home, ".local/state" is walked as folders above
    // the journal folder like any other.
    const std::string below = state != nullptr && state[0] == '/' ? "" : ".local/state";
    folder.path = (base == "/" ? "" : base) + (below.empty() ? "" : "/" + below) + "/tolvanex";
    const int fd = WalkToFolder(base, below, folder.path, create, why);
    if (fd >= 0) {
        folder.fd = fd;
        folder.readOnly = false;
        return true;
    }
    // Not fit for a journal; its journals may still be read where it is there at all.
    folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return false;
}

int LockJournalFolder(const JournalFolder& folder) {
    if (folder.lockFd >= 0 || folder.readOnly) return 0;
    const int fd =
        ::openat(folder.fd, kFolderLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return errno;
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int lockErr = errno;
        ::close(fd);
        return lockErr;
    }
    folder.lockFd = fd;
    return 0;
}

void UnlockJournalFolder(const JournalFolder& folder) {
    if (folder.lockFd < 0) return;
    ::close(folder.lockFd);
    folder.lockFd = -1;
}
