#include "files/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/search.h"

namespace {

// The regular files and folders of the open folder, in byte order, each looked at without
// following a link, through a descriptor of its own. Returns 0 or the errno.
int ListFolder(int fd, std::vector<WalkEntry>& entries) {
    const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return errno;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(listFd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // One gone meanwhile is no entry; one that cannot be looked at is left, as a
        // wildcard leaves it.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        entries.push_back(WalkEntry{std::string(name), S_ISDIR(st.st_mode), st.st_dev, st.st_ino});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    return err;
}

bool Identify(int fd, dev_t& device, ino_t& inode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// Adds the open folder `fd` as the deepest level, listed, letting go of the shallowest
// level held when more than kHeldWalkLevels are. Returns 0 or the errno (`fd` closed then).
int Descend(FolderWalk& walk, int fd, const std::string& prefix) {
    WalkLevel level;
    level.fd = fd;
    level.prefix = prefix;
    int err = Identify(fd, level.device, level.inode) ? 0 : errno;
    if (err == 0) err = ListFolder(fd, level.entries);
    if (err != 0) {
        ::close(fd);
        return err;
    }
    walk.levels.push_back(std::move(level));
    if (walk.levels.size() > kHeldWalkLevels) {
        WalkLevel& far = walk.levels[walk.levels.size() - 1 - kHeldWalkLevels];
        if (far.fd >= 0) ::close(far.fd);
        far.fd = -1;
    }
    return 0;
}

// Leaves the deepest level for the one above, opening that one again where it was let go.
// False when it is no longer the folder that was left.
bool Ascend(FolderWalk& walk) {
    const WalkLevel& done = walk.levels.back();
    bool found = true;
    if (walk.levels.size() > 1) {
        WalkLevel& above = walk.levels[walk.levels.size() - 2];
        if (above.fd < 0) {
            const int up = OpenFolderAt(done.fd, "..");
            above.fd = up < 0 ? -1 : up;
            dev_t device = 0;
            ino_t inode = 0;
            found = above.fd >= 0 && Identify(above.fd, device, inode) && device == above.device &&
                    inode == above.inode;
        }
    }
    if (done.fd >= 0) ::close(done.fd);
    walk.levels.pop_back();
    return found;
}

}  // namespace

int StartWalk(FolderWalk& walk, int fd, const std::string& prefix) {
    EndWalk(walk);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (walk.skipSet && st.st_dev == walk.skipDevice && st.st_ino == walk.skipInode) {
        ::close(fd);
        return -1;
    }
    walk.device = st.st_dev;
    return Descend(walk, fd, prefix);
}

bool NextInWalk(FolderWalk& walk, WalkItem& item) {
    while (!walk.levels.empty()) {
        WalkLevel& top = walk.levels.back();
        if (top.next == top.entries.size()) {
            const std::string left = walk.levels.size() > 1 ? walk.levels[walk.levels.size() - 2].prefix : "";
            if (!Ascend(walk)) {
                item = WalkItem{};
                item.event = WalkEvent::Lost;
                item.path = left.size() > 1 ? left.substr(0, left.size() - 1) : left;
                EndWalk(walk);
                return true;
            }
            continue;
        }
        const WalkEntry& entry = top.entries[top.next++];
        item = WalkItem{};
        item.name = entry.name;
        item.path = top.prefix + entry.name;
        item.device = entry.device;
        item.inode = entry.inode;
        if (!entry.folder) {
            item.event = WalkEvent::File;
            item.directoryFd = top.fd;
            item.folderDevice = top.device;
            item.folderInode = top.inode;
            return true;
        }
        if (entry.device != walk.device) {
            item.event = WalkEvent::OtherFileSystem;
            return true;
        }
        if (walk.skipSet && entry.device == walk.skipDevice && entry.inode == walk.skipInode) {
            item.event = WalkEvent::Skipped;
            return true;
        }
        const int fd = OpenFolderAt(top.fd, entry.name.c_str());
        if (fd < 0) {
            item.event = WalkEvent::Unreadable;
            item.err = -fd;
            return true;
        }
        dev_t device = 0;
        ino_t inode = 0;
        if (!Identify(fd, device, inode) || device != entry.device || inode != entry.inode) {
            ::close(fd);
            item.event = WalkEvent::Changed;
            return true;
        }
        if (const int err = Descend(walk, fd, item.path + "/"); err != 0) {
            item.event = WalkEvent::Unreadable;
            item.err = err;
            return true;
        }
    }
    return false;
}

void EndWalk(FolderWalk& walk) {
    for (const WalkLevel& level : walk.levels)
        if (level.fd >= 0) ::close(level.fd);
    walk.levels.clear();
}
