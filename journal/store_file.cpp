// This run's journal file: made whole before it is named, appended to, replaced, removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/flush.h"
#include "files/save_whole.h"
#include "files/write_all.h"
#include "journal/store.h"
#include "journal/store_io.h"
#include "platform/random.h"
#include "platform/threads.h"

namespace {

// A journal file made but not yet named: open for reading and writing, and locked on a
// descriptor of its own.
struct Unmade {
    int fd = -1;
    int lockFd = -1;
    bool unnamed = false;  // made with O_TMPFILE; else it is at `name`, a ".new-" name
    std::string name;
};

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void Discard(const JournalFolder& folder, Unmade& file) {
    if (!file.unnamed && !file.name.empty()) ::unlinkat(folder.fd, file.name.c_str(), 0);
    if (file.fd >= 0) ::close(file.fd);
    if (file.lockFd >= 0) ::close(file.lockFd);
    file = Unmade{};
}

// Makes a ".new-" file and locks it before anything else is done with it, under the start
// lock, which a starting run holds while it removes the ".new-" files whose lock is free.
int MakeNamed(const JournalFolder& folder, Unmade& file) {
    const bool takeLock = folder.lockFd < 0;
    if (takeLock) {
        if (const int err = LockJournalFolder(folder); err != 0) return err;
    }
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        std::string name;
        if (!RandomName(kUnnamedPrefix, kJournalNameLength, kJournalNameLetters, name)) {
            err = EIO;
            break;
        }
        const int fd = ::openat(folder.fd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int lockFd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            err = errno;
            ::unlinkat(folder.fd, name.c_str(), 0);
            if (lockFd >= 0) ::close(lockFd);
            ::close(fd);
            break;
        }
        file.fd = fd;
        file.lockFd = lockFd;
        file.unnamed = false;
        file.name = name;
        err = 0;
    }
    if (takeLock) UnlockJournalFolder(folder);
    return err;
}

// Makes a new file in the folder, unnamed where the file system can, locked exclusively on
// a second open of it (/proc/self/fd), so that the lock is not on the descriptor flushes use.
int MakeLocked(const JournalFolder& folder, Unmade& file) {
    const int fd = ::openat(folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        return MakeNamed(folder, file);
    }
    const int lockFd = ::open(ProcPath(fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (lockFd < 0) {
        // Without /proc an unnamed file can be neither locked apart nor linked.
        ::close(fd);
        return MakeNamed(folder, file);
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lockFd);
        ::close(fd);
        return err;
    }
    file.fd = fd;
    file.lockFd = lockFd;
    file.unnamed = true;
    file.name.clear();
    return 0;
}

// Gives the made file the name `name` when nothing is there (EEXIST otherwise).
int Link(const JournalFolder& folder, Unmade& file, const std::string& name) {
    if (file.unnamed) {
        if (::linkat(AT_FDCWD, ProcPath(file.fd).c_str(), folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        file.unnamed = false;
    } else {
        if (::renameat2(folder.fd, file.name.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) != 0)
            return errno;
    }
    file.name = name;
    return 0;
}

// Gives the made file a fresh random name behind `prefix` (and `suffix`).
int LinkFresh(const JournalFolder& folder, Unmade& file, const char* prefix, const char* suffix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name;
        if (!RandomName(prefix, kJournalNameLength, kJournalNameLetters, name)) return EIO;
        const int err = Link(folder, file, name + suffix);
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// A new locked file (MakeLocked) holding `data` and zeros after it up to its first room,
// flushed; `capacity` grows to hold the data. Returns 0; a positive errno where no file was
// made; a negative errno where the file was made but not filled (to be discarded).
int MakeFilled(const JournalFolder& folder, const std::uint8_t* data, std::size_t size,
               std::uint64_t& capacity, Unmade& file, std::uint64_t& filled) {
    if (folder.fd < 0 || folder.readOnly) return EROFS;
    capacity = std::max<std::uint64_t>(capacity, size);
    filled = JournalFirstRoom(size, capacity);
    if (const int err = MakeLocked(folder, file); err != 0) return err;
    return -WriteWhole(file.fd, data, size, filled);
}

// The journal is the made file `file` from now on, holding `size` bytes and zeros up to
// `filled`, with room for `capacity`.
void TakeMade(JournalFile& journal, const Unmade& file, std::size_t size, std::uint64_t capacity,
              std::uint64_t filled) {
    journal.fd = file.fd;
    journal.lockFd = file.lockFd;
    journal.size = size;
    journal.capacity = capacity;
    journal.filled = filled;
    journal.zeroed = filled;
}

// The last steps of making a journal (CreateJournal), in the background: the flush of its
// content, its name, and the flush of its folder, so that the name survives a crash and
// stands only for a whole file. Until they have ended nothing may rely on a record in it:
// every call below that makes the journal durable, replaces, removes or closes it waits for
// them first (EndMaking). One making runs at a time; a journal made after another waits for
// the one before.
struct Making {
    SmallThread thread;
    bool owed = false;  // started and its end not yet taken
    std::atomic<bool> ended{true};
    JournalFolder folder;  // a copy: the steps use its descriptor alone
    Unmade file;
    // Made before the steps begin: they allocate nothing (a thread that ran out of memory
    // could not report it as the run does).
    std::string procPath;  // of an unnamed file
    std::string name;
    int result = 0;       // the errno of the first step that failed, once `ended`
    bool linked = false;  // the file has its name (once `ended`)
};

Making g_making;

// The journals (by descriptor) whose making failed, with its errno, until they are closed.
std::vector<std::pair<int, int>> g_unmade;

int FinishMaking(Making& m) {
    int err = FlushDescriptor(m.file.fd, FlushScope::Data);
    if (err == 0) {
        const int linked = m.file.unnamed ? ::linkat(AT_FDCWD, m.procPath.c_str(), m.folder.fd,
                                                     m.name.c_str(), AT_SYMLINK_FOLLOW)
                                          : ::renameat2(m.folder.fd, m.file.name.c_str(), m.folder.fd,
                                                        m.name.c_str(), RENAME_NOREPLACE);
        if (linked != 0) err = errno;
        m.linked = linked == 0;
    }
    if (err == 0) err = FlushFolder(m.folder.fd);
    return err;
}

void* MakeInBackground(void*) {
    g_making.result = FinishMaking(g_making);
    g_making.ended.store(true, std::memory_order_release);
    return nullptr;
}

// Waits for the making in the background, when one runs; one that failed takes away any
// name it gave (no record in the file may be relied on) and is kept in g_unmade.
void TakeMaking() {
    if (!g_making.owed) return;
    g_making.owed = false;
    JoinSmallThread(g_making.thread);
    if (g_making.result == 0) return;
    if (g_making.linked || !g_making.file.unnamed)
        ::unlinkat(g_making.folder.fd, (g_making.linked ? g_making.name : g_making.file.name).c_str(), 0);
    g_unmade.emplace_back(g_making.file.fd, g_making.result);
}

// Waits for the making of `journal` and returns its errno (0: the journal is whole on the
// disk under its name, or no making was owed); the same errno every time once it failed,
// and the journal's name is cleared then.
int EndMaking(JournalFile& journal) {
    if (g_making.owed && g_making.file.fd == journal.fd) TakeMaking();
    for (const auto& [fd, err] : g_unmade) {
        if (fd != journal.fd) continue;
        journal.name.clear();
        return err;
    }
    return 0;
}

void CloseJournal(JournalFile& journal) {
    g_unmade.erase(std::remove_if(g_unmade.begin(), g_unmade.end(),
                                  [&](const std::pair<int, int>& u) { return u.first == journal.fd; }),
                   g_unmade.end());
    if (journal.fd >= 0) ::close(journal.fd);
    if (journal.lockFd >= 0) ::close(journal.lockFd);
    journal.fd = -1;
    journal.lockFd = -1;
}

}  // namespace

bool JournalMade(JournalFile& journal) {
    return !g_making.owed || g_making.file.fd != journal.fd || g_making.ended.load(std::memory_order_acquire);
}

int CreateJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                  std::size_t size, std::uint64_t capacity) {
    if (folder.fd < 0 || folder.readOnly) return EROFS;
    TakeMaking();
    capacity = std::max<std::uint64_t>(capacity, size);
    const std::uint64_t filled = JournalFirstRoom(size, capacity);
    Unmade file;
    if (const int err = MakeLocked(folder, file); err != 0) return err;
    // Written here, so that a full disk or a failing write is known before the run relies on
    // the journal; flushed and named in the background (Making).
    int err = WriteAllAt(file.fd, data, size, 0);
    if (err == 0) err = WriteZerosAt(file.fd, size, filled);
    std::string name;
    if (err == 0 && !RandomName(kJournalPrefix, kJournalNameLength, kJournalNameLetters, name)) err = EIO;
    if (err != 0) {
        Discard(folder, file);
        return err;
    }
    name += kJournalSuffix;
    g_making.folder = folder;
    g_making.file = file;
    g_making.procPath = file.unnamed ? ProcPath(file.fd) : std::string();
    g_making.name = name;
    g_making.linked = false;
    g_making.ended.store(false, std::memory_order_relaxed);
    if (StartSmallThread(g_making.thread, MakeInBackground, nullptr)) {
        g_making.owed = true;
    } else {
        err = FinishMaking(g_making);
        g_making.ended.store(true, std::memory_order_relaxed);
        if (err != 0) {
            if (g_making.linked) ::unlinkat(folder.fd, name.c_str(), 0);
            Discard(folder, file);
            return err;
        }
    }
    journal.name = name;
    TakeMade(journal, file, size, capacity, filled);
    return 0;
}

int AppendJournal(JournalFile& journal, const std::uint8_t* data, std::size_t size) {
    if (journal.size + size > journal.capacity) return EFBIG;
    // The zeros are written a step ahead of the records, so that most flushes change no
    // metadata; they are on the disk before anything is written into them, so that a journal
    // is never found shorter than a write-out says its room was (a sign of damage).
    if (journal.size + size > journal.filled) {
        const std::uint64_t upTo = std::max(
            journal.zeroed,
            std::min(journal.capacity, (journal.size + size + kJournalStep) / kJournalStep * kJournalStep));
        const std::uint64_t from = std::max(journal.filled, journal.zeroed);
        if (upTo > from)
            if (const int err = WriteZerosAt(journal.fd, from, upTo); err != 0) return err;
        if (const int err = FlushDescriptor(journal.fd, FlushScope::Data); err != 0) return err;
        journal.filled = journal.zeroed = upTo;
    }
    const int err = WriteAllAt(journal.fd, data, size, journal.size);
    if (err == 0) journal.size += size;
    journal.longest = std::max<std::uint64_t>(journal.longest, size);
    return err;
}

int ExtendJournalRoom(JournalFile& journal, std::uint64_t coming) {
    const std::uint64_t from = std::max(journal.filled, journal.zeroed);
    const std::uint64_t want =
        journal.size + std::max(kJournalStep / 2, std::min(2 * journal.longest, coming));
    if (from >= want) return 0;
    const std::uint64_t upTo = std::min(journal.capacity, (want / kJournalStep + 1) * kJournalStep);
    if (upTo <= from) return 0;
    if (const int err = WriteZerosAt(journal.fd, from, upTo); err != 0) return err;
    journal.zeroed = upTo;
    return 0;
}

void JournalRoomDurable(JournalFile& journal) { journal.filled = std::max(journal.filled, journal.zeroed); }

int FlushJournal(JournalFile& journal) {
    const int err = FlushDescriptor(journal.fd, FlushScope::Data);
    const int made = EndMaking(journal);
    return err != 0 ? err : made;
}

int EndJournalMaking(JournalFile& journal) { return EndMaking(journal); }

int ReplaceJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                   std::size_t size, std::uint64_t capacity) {
    // The old journal is renamed over: it must have its name.
    if (const int err = EndMaking(journal); err != 0) return err;
    std::uint64_t filled = 0;
    Unmade file;
    int err = MakeFilled(folder, data, size, capacity, file, filled);
    if (err > 0) return err;
    err = -err;
    // An unnamed file gets a ".new-" name first (locked all along: a starting run leaves it),
    // as a file can be linked only where no name is.
    if (err == 0 && file.unnamed) err = LinkFresh(folder, file, kUnnamedPrefix, "");
    // Renamed over the old journal while both are locked: a run that opened the old one and
    // gets its lock later finds it unlinked and leaves it alone.
    if (err == 0) err = RenameOverInFolder(folder.fd, file.name, journal.name);
    if (err != 0) {
        Discard(folder, file);
        return err;
    }
    err = FlushFolder(folder.fd);
    CloseJournal(journal);
    TakeMade(journal, file, size, capacity, filled);
    return err;
}

int RemoveJournal(const JournalFolder& folder, JournalFile& journal) {
    // A making that failed left no name: nothing to remove.
    int err = 0;
    if (EndMaking(journal) == 0 && ::unlinkat(folder.fd, journal.name.c_str(), 0) != 0) err = errno;
    // The removal is not flushed: the run is done, and a journal that a crash brings back
    // says only what the run did, as one a run killed before its removal leaves (its files
    // finished or found finished by their sectors, each its one pass).
    CloseJournal(journal);
    return err;
}

void LeaveJournal(JournalFile& journal) {
    (void)EndMaking(journal);
    CloseJournal(journal);
}

std::uint64_t JournalFirstRoom(std::size_t size, std::uint64_t capacity) {
    return std::max<std::uint64_t>(
        size, std::min<std::uint64_t>(capacity, (size / kJournalStep + 1) * kJournalStep));
}
