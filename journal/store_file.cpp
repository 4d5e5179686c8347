// This run's journal file: made whole before it is named, appended to, replaced, removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/flush.h"
#include "files/save_whole.h"
#include "files/write_all.h"
#include "journal/store.h"
#include "journal/store_io.h"
#include "platform/random.h"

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

void CloseJournal(JournalFile& journal) {
    if (journal.fd >= 0) ::close(journal.fd);
    if (journal.lockFd >= 0) ::close(journal.lockFd);
    journal.fd = -1;
    journal.lockFd = -1;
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

}  // namespace

int CreateJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                  std::size_t size, std::uint64_t capacity) {
    std::uint64_t filled = 0;
    Unmade file;
    int err = MakeFilled(folder, data, size, capacity, file, filled);
    if (err > 0) return err;
    err = err < 0 ? -err : LinkFresh(folder, file, kJournalPrefix, kJournalSuffix);
    if (err != 0) {
        Discard(folder, file);
        return err;
    }
    journal.name = file.name;
    TakeMade(journal, file, size, capacity, filled);
    return FlushFolder(folder.fd);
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
    return err;
}

int ExtendJournalRoom(JournalFile& journal) {
    const std::uint64_t from = std::max(journal.filled, journal.zeroed);
    if (from >= journal.size + kJournalStep / 2) return 0;
    const std::uint64_t upTo = std::min(journal.capacity, (journal.size / kJournalStep + 2) * kJournalStep);
    if (upTo <= from) return 0;
    if (const int err = WriteZerosAt(journal.fd, from, upTo); err != 0) return err;
    journal.zeroed = upTo;
    return 0;
}

void JournalRoomDurable(JournalFile& journal) { journal.filled = std::max(journal.filled, journal.zeroed); }

int FlushJournal(JournalFile& journal) { return FlushDescriptor(journal.fd, FlushScope::Data); }

int ReplaceJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                   std::size_t size, std::uint64_t capacity) {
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
    int err = 0;
    if (::unlinkat(folder.fd, journal.name.c_str(), 0) != 0) err = errno;
    if (err == 0) err = FlushFolder(folder.fd);
    CloseJournal(journal);
    return err;
}

void LeaveJournal(JournalFile& journal) { CloseJournal(journal); }

std::uint64_t JournalFirstRoom(std::size_t size, std::uint64_t capacity) {
    return std::max<std::uint64_t>(
        size, std::min<std::uint64_t>(capacity, (size / kJournalStep + 1) * kJournalStep));
}
