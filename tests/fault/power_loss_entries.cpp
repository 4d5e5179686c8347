// The folder-entry half of the power cut (the metadata model of power_loss_shim.cpp): as on
// ext4 and XFS by default, a change of a folder's entries is on the disk only once that
// folder is flushed afterwards (fsync or fdatasync of a descriptor of it) or its whole file
// system (syncfs). The changes modelled are the ones the program makes: a new name (open
// with O_CREAT of a name that did not exist, link and linkat, O_TMPFILE files linked
// included), rename, renameat and renameat2 (with RENAME_NOREPLACE or RENAME_EXCHANGE), and
// unlink and unlinkat of files. Folders made or removed are not modelled. Each change counts
// as a write: the cut can come instead of it.
//
// At the cut a random part of the changes not on the disk yet is taken back, newest first,
// with the libc functions themselves (not through the shim): a new name is removed, a
// rename is moved back (the file it replaced brought back under its name), an unlinked name
// comes back. The files a rename replaced or an unlink removed are kept alive until then by
// a hard link in the spare folder (TOLVANEX_POWER_CUT_SPARE), removed once the change is on
// the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "power_loss_shim.h"

namespace power_cut {
namespace {

using OpenatFn = int (*)(int, const char*, int, ...);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkatFn = int (*)(int, const char*, int);

// A folder an entry change was made in, with a descriptor (O_PATH) of its own.
struct Folder {
    dev_t device;
    ino_t inode;
    int fd;
};

// A name in a folder (an index into g_folders).
struct Entry {
    std::size_t folder;
    std::string name;
};

enum class Kind { Created, Renamed, Exchanged, Unlinked };

struct Change {
    Kind kind;
    Entry entry;       // the new name; the old name of a rename; the name unlinked
    Entry to;          // the new name of a rename or exchange
    std::string kept;  // the name in the spare folder of the file replaced or unlinked, or empty
    std::uint64_t sequence;
};

std::vector<Folder>* g_folders = nullptr;
std::vector<Change>* g_changes = nullptr;
int g_spare = -1;
unsigned long g_keptCount = 0;

int RealOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    static const OpenatFn real = Real<OpenatFn>("openat64");
    return real(dirfd, path, flags, mode);
}

int RealLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static const LinkatFn real = Real<LinkatFn>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

int RealRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const RenameatFn plain = Real<RenameatFn>("renameat");
    static const Renameat2Fn real = Real<Renameat2Fn>("renameat2");
    return flags == 0 ? plain(fromDir, from, toDir, to) : real(fromDir, from, toDir, to, flags);
}

int RealUnlinkat(int dirfd, const char* path, int flags) {
    static const UnlinkatFn real = Real<UnlinkatFn>("unlinkat");
    return real(dirfd, path, flags);
}

void Start() {
    if (g_changes != nullptr) return;
    g_folders = new std::vector<Folder>;
    g_changes = new std::vector<Change>;
}

// The folder that holds `path` (relative to `dirfd`) and the name in it. Gives up when the
// folder cannot be opened: a change the shim cannot take back must not pass unseen.
Entry Place(int dirfd, const char* path) {
    std::string whole = path;
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    const std::size_t slash = whole.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
    Entry e{0, slash == std::string::npos ? whole : whole.substr(slash + 1)};
    const int fd = RealOpenat(dirfd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) GiveUp("cannot open the folder of a changed entry");
    for (e.folder = 0; e.folder < g_folders->size(); ++e.folder) {
        const Folder& f = (*g_folders)[e.folder];
        if (f.device == st.st_dev && f.inode == st.st_ino) {
            ::close(fd);
            return e;
        }
    }
    g_folders->push_back({st.st_dev, st.st_ino, fd});
    return e;
}

int FolderFd(const Entry& e) { return (*g_folders)[e.folder].fd; }

bool SameEntry(const Entry& a, const Entry& b) { return a.folder == b.folder && a.name == b.name; }

// A hard link to the file at `e` in the spare folder; its name there.
std::string Keep(const Entry& e) {
    if (g_spare < 0) {
        const char* path = std::getenv("TOLVANEX_POWER_CUT_SPARE");
        if (path == nullptr || path[0] == '\0') GiveUp("TOLVANEX_POWER_CUT_SPARE is not set");
        ::mkdir(path, 0700);
        g_spare = RealOpenat(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (g_spare < 0) GiveUp("the spare folder cannot be opened");
    }
    const std::string name = "kept-" + std::to_string(::getpid()) + "-" + std::to_string(++g_keptCount);
    if (RealLinkat(FolderFd(e), e.name.c_str(), g_spare, name.c_str(), 0) != 0)
        GiveUp("cannot keep a replaced or unlinked file in the spare folder (another file system?)");
    return name;
}

void Drop(const std::string& kept) {
    if (!kept.empty()) RealUnlinkat(g_spare, kept.c_str(), 0);
}

void Record(Kind kind, const Entry& entry, const Entry& to, const std::string& kept) {
    g_changes->push_back({kind, entry, to, kept, NextSequence()});
}

// The changes that `durable` says are on the disk are forgotten, and their kept files with them.
template <typename Durable>
void Settle(Durable durable) {
    if (g_changes == nullptr) return;
    auto& v = *g_changes;
    std::size_t put = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (durable(v[i])) {
            Drop(v[i].kept);
            continue;
        }
        if (put != i) v[put] = std::move(v[i]);
        ++put;
    }
    v.resize(put);
}

void Undo(const Change& c) {
    switch (c.kind) {
        case Kind::Created: RealUnlinkat(FolderFd(c.entry), c.entry.name.c_str(), 0); break;
        case Kind::Renamed:
            RealRenameat2(FolderFd(c.to), c.to.name.c_str(), FolderFd(c.entry), c.entry.name.c_str(), 0);
            if (!c.kept.empty())
                RealRenameat2(g_spare, c.kept.c_str(), FolderFd(c.to), c.to.name.c_str(), RENAME_NOREPLACE);
            break;
        case Kind::Exchanged:
            RealRenameat2(FolderFd(c.entry), c.entry.name.c_str(), FolderFd(c.to), c.to.name.c_str(),
                          RENAME_EXCHANGE);
            break;
        case Kind::Unlinked:
            RealRenameat2(g_spare, c.kept.c_str(), FolderFd(c.entry), c.entry.name.c_str(), RENAME_NOREPLACE);
            break;
    }
}

bool Exists(int dirfd, const char* path, struct stat& st) {
    return ::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int DoOpen(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) == 0) return RealOpenat(dirfd, path, flags, mode);
    Setup();
    if (!MetadataModel()) return RealOpenat(dirfd, path, flags, mode);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    struct stat st {};
    if (Exists(dirfd, path, st) || errno != ENOENT) return RealOpenat(dirfd, path, flags, mode);
    Start();
    Count();
    const Entry e = Place(dirfd, path);
    const int fd = RealOpenat(dirfd, path, flags, mode);
    if (fd >= 0) Record(Kind::Created, e, {}, {});
    return fd;
}

int DoLink(int fromDir, const char* from, int toDir, const char* to, int flags) {
    Setup();
    if (!MetadataModel()) return RealLinkat(fromDir, from, toDir, to, flags);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    Start();
    Count();
    const Entry e = Place(toDir, to);
    const int result = RealLinkat(fromDir, from, toDir, to, flags);
    if (result == 0) Record(Kind::Created, e, {}, {});
    return result;
}

int DoRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    Setup();
    if (!MetadataModel()) return RealRenameat2(fromDir, from, toDir, to, flags);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    struct stat source {};
    struct stat target {};
    if (!Exists(fromDir, from, source)) return RealRenameat2(fromDir, from, toDir, to, flags);
    const bool replaces = Exists(toDir, to, target);
    // Two names of one file: nothing changes. Folders are not modelled.
    if ((replaces && source.st_dev == target.st_dev && source.st_ino == target.st_ino) ||
        S_ISDIR(source.st_mode) || (replaces && S_ISDIR(target.st_mode)))
        return RealRenameat2(fromDir, from, toDir, to, flags);
    Start();
    Count();
    const Entry old = Place(fromDir, from);
    const Entry now = Place(toDir, to);
    const bool exchange = (flags & RENAME_EXCHANGE) != 0;
    const std::string kept = replaces && (flags & (RENAME_NOREPLACE | RENAME_EXCHANGE)) == 0 ? Keep(now) : "";
    const int result = RealRenameat2(fromDir, from, toDir, to, flags);
    if (result != 0) {
        const int err = errno;
        Drop(kept);
        errno = err;
        return result;
    }
    Record(exchange ? Kind::Exchanged : Kind::Renamed, old, now, kept);
    return result;
}

int DoUnlink(int dirfd, const char* path, int flags) {
    Setup();
    if (!MetadataModel() || (flags & AT_REMOVEDIR) != 0) return RealUnlinkat(dirfd, path, flags);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    struct stat st {};
    if (!Exists(dirfd, path, st) || S_ISDIR(st.st_mode)) return RealUnlinkat(dirfd, path, flags);
    Start();
    Count();
    const Entry e = Place(dirfd, path);
    const std::string kept = Keep(e);
    const int result = RealUnlinkat(dirfd, path, flags);
    if (result != 0) {
        const int err = errno;
        Drop(kept);
        errno = err;
        return result;
    }
    Record(Kind::Unlinked, e, {}, kept);
    return result;
}

mode_t ModeArg(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int))
                                                                      : 0;
}

}  // namespace

void FolderFlushed(dev_t device, ino_t folder, std::uint64_t upTo) {
    auto in = [&](const Entry& e) {
        const Folder& f = (*g_folders)[e.folder];
        return f.device == device && f.inode == folder;
    };
    Settle([&](const Change& c) {
        return c.sequence <= upTo &&
               (in(c.entry) || ((c.kind == Kind::Renamed || c.kind == Kind::Exchanged) && in(c.to)));
    });
}

void FileSystemFlushed(dev_t device, std::uint64_t upTo) {
    Settle(
        [&](const Change& c) { return c.sequence <= upTo && (*g_folders)[c.entry.folder].device == device; });
}

void UndoEntries() {
    if (g_changes == nullptr) return;
    const auto& v = *g_changes;
    std::vector<bool> undo(v.size(), false);
    std::vector<Entry> touched;  // the names of the changes taken back so far
    auto touches = [&](const Entry& e) {
        for (const Entry& t : touched)
            if (SameEntry(t, e)) return true;
        return false;
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Change& c = v[i];
        const bool two = c.kind == Kind::Renamed || c.kind == Kind::Exchanged;
        undo[i] = Coin() != 0 || touches(c.entry) || (two && touches(c.to));
        if (!undo[i]) continue;
        touched.push_back(c.entry);
        if (two) touched.push_back(c.to);
    }
    for (std::size_t i = v.size(); i-- > 0;) {
        if (undo[i]) {
            Undo(v[i]);
        } else {
            Drop(v[i].kept);
        }
    }
}

}  // namespace power_cut

using namespace power_cut;

#define TOLVANEX_POWER_OPEN(name)                           \
    extern "C" int name(const char* path, int flags, ...) { \
        va_list args;                                       \
        va_start(args, flags);                              \
        const mode_t mode = ModeArg(flags, args);           \
        va_end(args);                                       \
        return DoOpen(AT_FDCWD, path, flags, mode);         \
    }
#define TOLVANEX_POWER_OPENAT(name)                                    \
    extern "C" int name(int dirfd, const char* path, int flags, ...) { \
        va_list args;                                                  \
        va_start(args, flags);                                         \
        const mode_t mode = ModeArg(flags, args);                      \
        va_end(args);                                                  \
        return DoOpen(dirfd, path, flags, mode);                       \
    }

TOLVANEX_POWER_OPEN(open)
TOLVANEX_POWER_OPEN(open64)
TOLVANEX_POWER_OPENAT(openat)
TOLVANEX_POWER_OPENAT(openat64)
extern "C" int __open_2(const char* path, int flags) { return DoOpen(AT_FDCWD, path, flags, 0); }
extern "C" int __open64_2(const char* path, int flags) { return DoOpen(AT_FDCWD, path, flags, 0); }
extern "C" int __openat_2(int dirfd, const char* path, int flags) { return DoOpen(dirfd, path, flags, 0); }
extern "C" int __openat64_2(int dirfd, const char* path, int flags) { return DoOpen(dirfd, path, flags, 0); }

extern "C" int link(const char* from, const char* to) { return DoLink(AT_FDCWD, from, AT_FDCWD, to, 0); }

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return DoLink(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to) { return DoRename(AT_FDCWD, from, AT_FDCWD, to, 0); }

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return DoRename(fromDir, from, toDir, to, 0);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return DoRename(fromDir, from, toDir, to, flags);
}

extern "C" int unlink(const char* path) { return DoUnlink(AT_FDCWD, path, 0); }

extern "C" int unlinkat(int dirfd, const char* path, int flags) { return DoUnlink(dirfd, path, flags); }
