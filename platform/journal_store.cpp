/*
 * Keeps each run's journal in a file under an exclusive flock, so that a free lock marks a journal
 * whose run has ended. A journal is filled and flushed under a temporary name, then renamed into
 * place; later appends go into room already filled with zeros and are made durable by a flush,
 * made directly or in a background lane. A later run collects the unlocked journals with
 * FindJournals, then removes or releases each. The file operations are relative to the descriptor
 * in JournalFolder, so OpenJournalFolder comes first.
 */
#include "platform/journal_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/flush_thread.h"

int CreateJournalEmpty(const JournalFolder& folder, JournalFile& journal, std::uint64_t capacity,
                       const std::uint8_t* data, std::size_t size);
namespace {

constexpr const char kNamedPrefix[] = "run-";
constexpr const char kUnnamedPrefix[] = ".new-";
constexpr const char kSuffix[] = ".journal";

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The size test keeps s.size() - n from wrapping when the name is shorter than the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // `pw_dir` points into `buffer`, so the path must be copied into the returned string before
    // this function ends.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        entry.pw_dir != nullptr && entry.pw_dir[0] == '/')
        return entry.pw_dir;
    return {};
}

// mkdir -p with mode 0700 for what it creates; an existing part is left as it is.
int MakeFolders(const std::string& path) {
    // Starting at index 1 skips the leading slash: "/home/u/.local" tries "/home", "/home/u" and
    // then the whole path, where find gives npos and the loop ends. EEXIST also covers a plain
    // file standing at the last part, which the O_DIRECTORY open in OpenJournalFolder rejects.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

// A random name of 16 letters and digits behind `prefix`.
bool RandomName(const char* prefix, std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[16];
    if (!FillRandom(raw, sizeof raw)) return false;
    name = prefix;
    // Each byte picks one of 36 characters: 200 gives index 200 % 36 = 20, the letter u.
    for (unsigned char c : raw) name += kLetters[c % 36];
    return true;
}

// Creates a journal file under a new random name and returns its descriptor for reading and
// writing, with the exclusive lock taken on a second descriptor of it, `lockFd`.
int OpenLocked(const JournalFolder& folder, std::string& name, int& lockFd) {
    // O_EXCL makes a name already in use fail with EEXIST; that failure alone draws another name,
    // at most 16 times.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!RandomName(kUnnamedPrefix, name)) return EIO;
        const int fd = ::openat(folder.fd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -errno;
        }
        // An flock belongs to the open file description, so the file has to be opened a second
        // time; a dup of `fd` would share its description and with it the lock.
        lockFd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            // Saved before the clean-up calls below can overwrite errno.
            const int err = errno;
            ::unlinkat(folder.fd, name.c_str(), 0);
            if (lockFd >= 0) ::close(lockFd);
            lockFd = -1;
            ::close(fd);
            return -err;
        }
        return fd;
    }
    return -EEXIST;
}

// The offset is passed explicitly, so the descriptor's own position plays no part. A short write
// goes on where it stopped and an interrupted one is repeated; the result is 0 or a positive
// errno.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t put = 0;
    while (put < size) {
        const ssize_t n = ::pwrite(fd, data + put, size - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this, a write that stores nothing and reports no error would repeat forever.
        if (n == 0) return ENOSPC;
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes `data` and then zeros up to `capacity` from the start of the file, and flushes it.
int FillJournal(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t capacity) {
    if (int err = WriteAll(fd, data, size, 0); err != 0) return err;
    static const std::uint8_t zeros[65536] = {};
    // With 100 bytes of data and a capacity of 1048576, this writes 15 full pieces of 65536 and a
    // last one of 65436. Data that reaches the capacity gets no zeros.
    for (std::uint64_t at = size; at < capacity;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, capacity - at));
        if (int err = WriteAll(fd, zeros, piece, at); err != 0) return err;
        at += piece;
    }
    // EINVAL and EROFS are what a file that does not support synchronising reports; here, as in
    // FlushFolder, AppendJournal and FlushJournal, they do not count as failures.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// Makes created, renamed and removed names durable: flushing a file does not by itself secure its
// entry in the folder.
int FlushFolder(const JournalFolder& folder) {
    if (::fsync(folder.fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

void FillStamp(const struct stat& st, FileStamp& stamp) {
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.volume = stamp.device;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// The buffer is sized from fstat and cut to what was really read, so a file that shrinks meanwhile
// yields fewer bytes and no false zeros at the end.
bool ReadWhole(int fd, std::vector<std::uint8_t>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return true;
}

}  // namespace

bool JournalSwitchedOff() {
    const char* value = std::getenv("TOLVANEX_JOURNAL");
    return value != nullptr && std::strcmp(value, "off") == 0;
}

bool OpenJournalFolder(JournalFolder& folder, std::string& why) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            why = "no home folder is known";
            return false;
        }
        base = home + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now: "/srv/state//" leads to "/srv/state/tolvanex".
    folder.path = base + "/tolvanex";
    if (const int err = MakeFolders(folder.path); err != 0) {
        why = folder.path + ": " + std::strerror(err);
        return false;
    }
    folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) {
        why = folder.path + ": " +
              (errno == ELOOP || errno == ENOTDIR ? "it is not a folder (a symbolic link?)"
                                                  : std::strerror(errno));
        return false;
    }
    // Examined through the open descriptor and not by path, so the checks hold for the very folder
    // that later openat calls work in.
    struct stat st {};
    const char* refusal = nullptr;
    if (::fstat(folder.fd, &st) != 0)
        refusal = "cannot be examined";
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "others may write to it";
    if (refusal != nullptr) {
        why = folder.path + ": " + refusal;
        ::close(folder.fd);
        folder.fd = -1;
        return false;
    }
    folder.readOnly = false;
    return true;
}

int LockJournalFolder(JournalFolder&) { return 0; }
void UnlockJournalFolder(JournalFolder&) {}
bool RefreshJournals(const JournalFolder&, const std::string&, std::vector<FoundJournal>&) { return false; }

int CreateJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data, std::size_t size,
                  std::uint64_t capacity) {
    return CreateJournalEmpty(folder, journal, capacity, data, size);
}

// The order matters: lock, fill, flush, then rename, so that the final name leads to a locked
// journal with its content on disk. `journal` is set only after the rename; a failure before that
// leaves it as it was.
int CreateJournalEmpty(const JournalFolder& folder, JournalFile& journal, std::uint64_t capacity,
                       const std::uint8_t* data, std::size_t size) {
    std::string unnamed;
    int lockFd = -1;
    const int fd = OpenLocked(folder, unnamed, lockFd);
    if (fd < 0) return -fd;
    // Rounds down to whole MiB and adds one: 1500000 bytes give 1048576 + 1048576 = 2097152,
    // lowered to the capacity if that is less. There is thus room past the data unless the
    // capacity cuts it off.
    const std::uint64_t room = std::min<std::uint64_t>(capacity, (size >> 20 << 20) + (1 << 20));
    if (const int err = FillJournal(fd, data, size, room); err != 0) {
        ::unlinkat(folder.fd, unnamed.c_str(), 0);
        ::close(fd);
        ::close(lockFd);
        return err;
    }
    // The name others read gets the same random part; RENAME_NOREPLACE keeps any file there.
    const std::string named = kNamedPrefix + unnamed.substr(std::strlen(kUnnamedPrefix)) + kSuffix;
    // A file called ".new-" plus its random part becomes "run-" plus the same part plus
    // ".journal". A name already in use makes this fail with EEXIST.
    if (::renameat2(folder.fd, unnamed.c_str(), folder.fd, named.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        ::unlinkat(folder.fd, unnamed.c_str(), 0);
        ::close(fd);
        ::close(lockFd);
        return err;
    }
    journal.fd = fd;
    journal.lockFd = lockFd;
    journal.name = named;
    journal.size = size;
    journal.capacity = capacity;
    journal.filled = room;
    return FlushFolder(folder);
}

int AppendJournal(JournalFile& journal, const std::uint8_t* data, std::size_t size) {
    if (journal.size + size > journal.capacity) return EFBIG;
    // The zeros are written a step ahead of the records, so that most flushes change no
    // metadata (the step's own flush does, once).
    constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
    if (journal.size + size > journal.filled) {
        // Goes to the next whole MiB above the new end: with 1048000 bytes held and 1000 to add,
        // (1049000 + 1048576) / 1048576 is 2, so zeros are written up to 2097152 or to the
        // capacity, whichever is less.
        const std::uint64_t upTo = std::min(journal.capacity, (journal.size + size + kStep) / kStep * kStep);
        static const std::uint8_t zeros[65536] = {};
        for (std::uint64_t at = journal.filled; at < upTo;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, upTo - at));
            if (const int err = WriteAll(journal.fd, zeros, piece, at); err != 0) return err;
            at += piece;
        }
        // The new room is on the disk before anything is written into it, so that a journal
        // is never found shorter than a write-out says it was (a sign of damage).
        if (::fdatasync(journal.fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
        // Raised only after the flush succeeded, so after a failure the next append that needs the
        // room writes the zeros again from the old end.
        journal.filled = upTo;
    }
    const int err = WriteAll(journal.fd, data, size, journal.size);
    // After a failed write `size` stays put, and the next append starts at the same offset, over
    // any bytes that were stored.
    if (err == 0) journal.size += size;
    return err;
}

int FlushJournal(JournalFile& journal) {
    if (::fdatasync(journal.fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

namespace {

// The journal's own flush in the background, apart from the data file's.
struct JournalBackground {
    FlushThread thread;
    bool running = false;  // a flush was started on the thread and its end not yet taken
    bool pending = false;  // a flush is owed (started, or to be made at the end)
};

// Indexed by lane alone, not by journal, with no lock and no range check: a lane must be below
// kJournalFlushLanes and not be used by two threads at once.
JournalBackground g_background[kJournalFlushLanes];

}  // namespace

int StartJournalFlush(JournalFile& journal, int lane) {
    JournalBackground& b = g_background[lane];
    // Set whether or not a thread can be had: with `running` false, EndJournalFlush makes the
    // flush itself in the calling thread.
    b.pending = true;
    b.running = StartThreadFlush(b.thread, journal.fd);
    return 0;
}

// Only looks: neither flag changes and the flush's result is not passed on, so EndJournalFlush is
// still needed to finish the lane and learn of an error.
bool JournalFlushEnded(JournalFile& journal, int lane) {
    (void)journal;
    JournalBackground& b = g_background[lane];
    if (!b.pending) return true;
    if (!b.running) return false;  // EndJournalFlush flushes then
    int result = 0;
    return ThreadFlushEnded(b.thread, result);
}

int EndJournalFlush(JournalFile& journal, int lane) {
    JournalBackground& b = g_background[lane];
    if (!b.pending) return 0;
    // Cleared before the outcome is known, so an error is returned once; another call without a
    // new start gives 0.
    b.pending = false;
    if (b.running) {
        b.running = false;
        return WaitThreadFlush(b.thread);
    }
    return FlushJournal(journal);
}

int ReplaceJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                   std::size_t size, std::uint64_t capacity) {
    std::string unnamed;
    int lockFd = -1;
    const int fd = OpenLocked(folder, unnamed, lockFd);
    if (fd < 0) return -fd;
    // Content larger than the requested capacity raises it, so that the file's size starts within
    // the limit AppendJournal checks.
    capacity = std::max<std::uint64_t>(capacity, size);
    const std::uint64_t filled = std::min<std::uint64_t>(capacity, (size >> 20 << 20) + (1 << 20));
    int err = FillJournal(fd, data, size, filled);
    // Renamed over the old journal while both are locked: a run that opened the old one and
    // gets its lock later finds it unlinked and leaves it alone.
    if (err == 0 && ::renameat(folder.fd, unnamed.c_str(), folder.fd, journal.name.c_str()) != 0) err = errno;
    // Up to a successful rename the old file and `journal` are untouched, so dropping the new file
    // undoes everything.
    if (err != 0) {
        ::unlinkat(folder.fd, unnamed.c_str(), 0);
        ::close(fd);
        ::close(lockFd);
        return err;
    }
    err = FlushFolder(folder);
    ::close(journal.fd);
    // The old lock is let go only now, when the name already leads to the new file, itself locked.
    // `journal.name` stays valid because the new file took it over.
    if (journal.lockFd >= 0) ::close(journal.lockFd);
    journal.fd = fd;
    journal.lockFd = lockFd;
    journal.size = size;
    journal.capacity = capacity;
    journal.filled = filled;
    return err;
}

// The name goes while the lock is still held, so no other run can take up the journal in between.
// Both descriptors are closed even when the unlink fails; the folder is flushed only when it
// succeeded.
int RemoveJournal(const JournalFolder& folder, JournalFile& journal) {
    int err = 0;
    if (::unlinkat(folder.fd, journal.name.c_str(), 0) != 0) err = errno;
    if (err == 0) err = FlushFolder(folder);
    ::close(journal.fd);
    if (journal.lockFd >= 0) ::close(journal.lockFd);
    journal.fd = -1;
    journal.lockFd = -1;
    return err;
}

// Descriptors at -1 are skipped, so a second call does nothing.
void LeaveJournal(JournalFile& journal) {
    if (journal.fd >= 0) ::close(journal.fd);
    if (journal.lockFd >= 0) ::close(journal.lockFd);
    journal.fd = -1;
    journal.lockFd = -1;
}

// An entry must pass the name pattern, the lock, an identity check and the read before it is
// handed on. A journal this process holds open is passed over by the lock test too: flock
// conflicts between separate opens even within one process, so the own name is not needed.
void FindJournals(const JournalFolder& folder, const std::string&, std::vector<FoundJournal>& found) {
    // Opened anew because fdopendir takes over the descriptor and closedir closes it, while
    // folder.fd has to stay open.
    const int listFd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return;
    }
    struct Candidate {
        FoundJournal journal;
        std::int64_t mtime;
    };
    std::vector<Candidate> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const bool named = StartsWith(name, kNamedPrefix) && EndsWith(name, kSuffix);
        const bool unnamed = StartsWith(name, kUnnamedPrefix);
        if (!named && !unnamed) continue;
        // O_NONBLOCK keeps the open from waiting on a FIFO that bears a matching name; the S_ISREG
        // test below then turns it away.
        const int fd =
            ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        // A journal whose lock is held belongs to a run that is still going.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        struct stat held {
        }, now{};
        // Between the open and the lock, the run that owned the file may have removed or replaced
        // it. Comparing device and inode of the locked file with what the name leads to now
        // rejects such a stale file.
        const bool same = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
                          held.st_uid == ::geteuid() &&
                          ::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          now.st_dev == held.st_dev && now.st_ino == held.st_ino;
        if (!same) {
            ::close(fd);
            continue;
        }
        if (unnamed) {
            // Left by a run that ended before it named its journal: it holds nothing yet.
            ::unlinkat(folder.fd, name.c_str(), 0);
            ::close(fd);
            continue;
        }
        // The time becomes one count of nanoseconds to sort by: 2 s and 5 ns give 2000000005. The
        // entry is marked `taken` and carries the descriptor, which keeps the lock held until it
        // is closed.
        Candidate c{{fd, name, {}, true},
                    static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec};
        if (!ReadWhole(fd, c.journal.bytes)) {
            JournalWarning(folder.path + "/" + name + ": cannot be read; it is left as it is");
            ::close(fd);
            continue;
        }
        candidates.push_back(std::move(c));
    }
    ::closedir(listing);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
    // Appended behind whatever `found` already holds; only the new entries are in order of age.
    std::transform(candidates.begin(), candidates.end(), std::back_inserter(found),
                   [](Candidate& c) { return std::move(c.journal); });
}

// Unlinked first and closed after, so the lock covers the journal for as long as its name exists.
void RemoveFoundJournal(const JournalFolder& folder, FoundJournal& journal) {
    ::unlinkat(folder.fd, journal.name.c_str(), 0);
    ReleaseFoundJournal(journal);
}

void ReleaseFoundJournal(FoundJournal& journal) {
    // The lock sits on this descriptor, so closing it lets another run take the journal if it is
    // still there.
    if (journal.fd >= 0) ::close(journal.fd);
    journal.fd = -1;
}

int StampOpenFile(const OpenFile& file, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    FillStamp(st, stamp);
    return 0;
}

int StampPath(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    // lstat describes a link itself, so a symbolic link fails this test just as a folder or a
    // device does.
    if (!S_ISREG(st.st_mode)) return ENOENT;
    FillStamp(st, stamp);
    return 0;
}

// Joins without resolving anything: "a/../b" in "/srv" gives "/srv/a/../b". In the root folder
// getcwd gives "/", and no second slash is added.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
    std::string base = buffer;
    if (base.back() != '/') base += '/';
    return base + path;
}

// The line is put together first so that it can go out in a single write. When standard error
// fails, the rest of the text is dropped and the caller is not told.
void JournalWarning(const std::string& text) {
    const std::string line = "tolvanex: " + text + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop runs
// until the buffer is full. After false the buffer may be partly filled and must not be used.
bool FillRandom(void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
