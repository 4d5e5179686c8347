// The journals of other runs in the folder: found, taken or only read, and kept up to date.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "journal/store.h"
#include "journal/store_io.h"

namespace {

// What Examine does with a journal whose lock is free.
enum class LockMode {
    kTake,   // takes it (its lock stays held)
    kProbe,  // only looks whether it is held (ended when not), and lets it go
};

constexpr int kReadOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The journal names in the folder but `ownName`, and the ".new-" names when `unnamed` is
// given. False when the folder cannot be listed.
bool ListFolder(const JournalFolder& folder, const std::string& ownName, std::vector<std::string>& names,
                std::vector<std::string>* unnamed) {
    const int listFd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return false;
    }
    while (const dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (IsJournalName(name) && name != ownName)
            names.push_back(std::move(name));
        else if (unnamed != nullptr && IsUnnamedJournalName(name))
            unnamed->push_back(std::move(name));
    }
    ::closedir(listing);
    return true;
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Just past the last non-zero byte (0 for zeros alone): an append starts there or a little
// after (a record may end in zeros), within the block RefreshJournals reads there.
std::uint64_t ContentEnd(const std::vector<std::uint8_t>& bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    return end;
}

void Unreadable(FoundJournal& journal, std::string why) {
    if (journal.fd >= 0) ::close(journal.fd);
    journal.fd = -1;
    journal.taken = journal.live = journal.ended = false;
    journal.bytes.clear();
    journal.unreadable = true;
    journal.why = std::move(why);
}

// Opens and reads the journal `name` into `journal`, locking it as `mode` says (never
// another user's). False when there is no such entry any more (it was removed meanwhile).
bool Examine(const JournalFolder& folder, const std::string& name, LockMode mode, FoundJournal& journal) {
    journal = FoundJournal{};
    journal.name = name;
    // A name that gets another file between the looks is looked at again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat listed {};
        if (::fstatat(folder.fd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return false;
            Unreadable(journal, std::strerror(errno));
            return true;
        }
        journal.device = static_cast<std::uint64_t>(listed.st_dev);
        journal.inode = static_cast<std::uint64_t>(listed.st_ino);
        journal.mtime =
            static_cast<std::int64_t>(listed.st_mtim.tv_sec) * 1000000000 + listed.st_mtim.tv_nsec;
        journal.foreign = listed.st_uid != ::geteuid();
        if (S_ISLNK(listed.st_mode)) {
            Unreadable(journal, "it is a symbolic link");
            return true;
        }
        if (!S_ISREG(listed.st_mode)) {
            Unreadable(journal, "it is not a regular file");
            return true;
        }
        const int fd = ::openat(folder.fd, name.c_str(), kReadOpen);
        if (fd < 0) {
            if (errno == ENOENT) return false;
            if (errno == ELOOP) continue;
            Unreadable(journal, journal.foreign && errno == EACCES ? "it belongs to another user"
                                                                   : std::strerror(errno));
            return true;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !SameInode(held, listed)) {
            ::close(fd);
            continue;
        }
        if (!journal.foreign && mode == LockMode::kTake) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Held now; a run that replaced it meanwhile renamed another file over it.
                struct stat now {};
                if (::fstat(fd, &held) != 0 || held.st_nlink == 0 ||
                    ::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !SameInode(now, held)) {
                    ::close(fd);
                    continue;
                }
                journal.taken = true;
            } else {
                // Held by a running process, or a lock that cannot be had: not proved ended.
                journal.live = true;
            }
        } else if (!journal.foreign) {
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                ::flock(fd, LOCK_UN);
                journal.ended = true;
            } else {
                journal.live = true;
            }
        }
        journal.fd = fd;
        if (const int err = ReadJournalFile(fd, journal.bytes); err != 0) {
            Unreadable(journal, std::strerror(err));
            return true;
        }
        journal.fileSize = journal.bytes.size();
        journal.contentEnd = ContentEnd(journal.bytes);
        return true;
    }
    Unreadable(journal, "it was replaced again and again while it was read");
    return true;
}

// Removes the ".new-" file `name` when it is this user's regular file whose lock is free: a
// journal that a run which ended never finished making.
void RemoveLeftover(const JournalFolder& folder, const std::string& name) {
    const int fd = ::openat(folder.fd, name.c_str(), kReadOpen);
    if (fd < 0) return;
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, held))
        ::unlinkat(folder.fd, name.c_str(), 0);
    ::close(fd);
}

void OldestFirst(std::vector<FoundJournal>& journals) {
    std::stable_sort(journals.begin(), journals.end(),
                     [](const FoundJournal& a, const FoundJournal& b) { return a.mtime < b.mtime; });
}

// True when the journal has non-zero bytes past what was read of it (it was appended to).
bool GrewAtEnd(const FoundJournal& journal) {
    std::uint8_t block[4096];
    ssize_t n;
    do {
        n = ::pread(journal.fd, block, sizeof block, static_cast<off_t>(journal.contentEnd));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return true;  // read again whole, which says what fails
    return std::any_of(block, block + n, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

void FindJournals(const JournalFolder& folder, const std::string& ownName, std::vector<FoundJournal>& found) {
    if (folder.fd < 0) return;
    std::vector<std::string> names, unnamed;
    if (!ListFolder(folder, ownName, names, &unnamed)) return;
    // Only under the start lock: a run making its journal as a ".new-" file locks it under
    // that lock too, so a free lock then means that no one is making it.
    if (!folder.readOnly && folder.lockFd >= 0)
        for (const std::string& name : unnamed) RemoveLeftover(folder, name);
    std::vector<FoundJournal> journals;
    const LockMode mode = folder.readOnly ? LockMode::kProbe : LockMode::kTake;
    for (const std::string& name : names) {
        FoundJournal journal;
        if (Examine(folder, name, mode, journal)) journals.push_back(std::move(journal));
    }
    OldestFirst(journals);
    std::move(journals.begin(), journals.end(), std::back_inserter(found));
}

bool RefreshJournals(const JournalFolder& folder, const std::string& ownName,
                     std::vector<FoundJournal>& others) {
    if (folder.fd < 0) return false;
    std::vector<std::string> names;
    if (!ListFolder(folder, ownName, names, nullptr)) return false;
    const std::set<std::string> listed(names.begin(), names.end());
    bool changed = false;
    std::set<std::string> known;
    for (auto it = others.begin(); it != others.end();) {
        struct stat now {};
        if (listed.count(it->name) == 0 ||
            (::fstatat(folder.fd, it->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)) {
            ReleaseFoundJournal(*it);
            it = others.erase(it);
            changed = true;
            continue;
        }
        known.insert(it->name);
        bool again = static_cast<std::uint64_t>(now.st_dev) != it->device ||
                     static_cast<std::uint64_t>(now.st_ino) != it->inode;
        if (!again && it->fd >= 0)
            again = static_cast<std::uint64_t>(now.st_size) < it->contentEnd || GrewAtEnd(*it);
        if (!again) {
            ++it;
            continue;
        }
        FoundJournal fresh;
        const bool there = Examine(folder, it->name, LockMode::kProbe, fresh);
        const bool same = there && fresh.bytes == it->bytes && fresh.unreadable == it->unreadable;
        ReleaseFoundJournal(*it);
        changed = changed || !same;
        if (there) {
            *it = std::move(fresh);
            ++it;
        } else {
            it = others.erase(it);
        }
    }
    for (const std::string& name : names) {
        if (known.count(name) != 0) continue;
        FoundJournal journal;
        if (!Examine(folder, name, LockMode::kProbe, journal)) continue;
        others.push_back(std::move(journal));
        changed = true;
    }
    if (changed) OldestFirst(others);
    return changed;
}

void RemoveFoundJournal(const JournalFolder& folder, FoundJournal& journal) {
    struct stat held {};
    struct stat now {};
    if (journal.taken && !folder.readOnly && journal.fd >= 0 && ::fstat(journal.fd, &held) == 0 &&
        ::fstatat(folder.fd, journal.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, held))
        ::unlinkat(folder.fd, journal.name.c_str(), 0);
    ReleaseFoundJournal(journal);
}

void ReleaseFoundJournal(FoundJournal& journal) {
    if (journal.fd >= 0) ::close(journal.fd);
    journal.fd = -1;
    journal.taken = false;
}
