// A power cut for the end-to-end tests, loaded into the program with LD_PRELOAD (never part
// of it). It keeps, for every regular file the program writes, the old bytes of each write
// since that file's last successful flush (fdatasync or fsync, on any thread: those cover
// what was written before they were called; syncfs, for every file on its file system). At
// the chosen crash point it puts back the old bytes of a random subset of those sectors (512
// bytes each, so a page can come out torn) and ends the process at once, as a power cut
// would leave the disk:
//
//   TOLVANEX_POWER_CUT  "n:seed": the n-th write or flush (from 1) of a regular file, counted
//                       over all of them, does not happen; the cut happens instead. The
//                       process then exits with status 86.
//                       "n:seed:metadata": the same, with what ext4 and XFS by default do
//                       to metadata as well. A file's modification time is on the disk only
//                       once the file is flushed with fsync (not fdatasync) or its file
//                       system with syncfs: at the cut every file the program wrote gets the
//                       time it had then back (or the one it had when first written).
//                       Folder entries are modelled as power_loss_entries.cpp says; their
//                       changes and the flushes of folders count as writes and flushes.
//   TOLVANEX_POWER_CUT_SPARE  with the metadata model, a folder on the same file system as
//                       the program's files (made when missing), where the shim keeps the
//                       files that a rename replaced or an unlink removed until that change
//                       is on the disk, so that the cut can bring them back.
#include "power_loss_shim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace power_cut {
namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);

// A regular file the program wrote: a descriptor of it to put bytes and its time back with,
// and the modification time that is on the disk.
struct Seen {
    dev_t device;
    ino_t inode;
    int fd;
    timespec durable;
};

struct Pending {
    dev_t device;
    ino_t inode;
    int fd;
    std::uint64_t offset;
    std::vector<unsigned char> old;
    std::uint64_t sequence;
};

long g_cutAt = -1;
bool g_metadata = false;
std::uint64_t g_random = 1;
long g_calls = 0;
std::uint64_t g_sequence = 0;
std::vector<Pending>* g_pending = nullptr;
std::vector<Seen>* g_seen = nullptr;

bool Identify(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

Seen* FindSeen(dev_t device, ino_t inode) {
    for (Seen& s : *g_seen)
        if (s.device == device && s.inode == inode) return &s;
    return nullptr;
}

// `st` is the file as it was before the write about to be made.
Seen& See(int fd, const struct stat& st) {
    if (Seen* s = FindSeen(st.st_dev, st.st_ino)) return *s;
    g_seen->push_back({st.st_dev, st.st_ino, static_cast<int>(::syscall(SYS_dup, fd)), st.st_mtim});
    return g_seen->back();
}

// The cut, the data half: newest writes first, each sector of each pending write back to
// its old bytes or not, at random.
void LoseSectors() {
    static const PwriteFn realPwrite = Real<PwriteFn>("pwrite64");
    for (auto it = g_pending->rbegin(); it != g_pending->rend(); ++it) {
        const std::uint64_t end = it->offset + it->old.size();
        for (std::uint64_t at = it->offset; at < end;) {
            const std::uint64_t next = std::min<std::uint64_t>(end, (at / 512 + 1) * 512);
            if (Coin() != 0)
                realPwrite(it->fd, it->old.data() + (at - it->offset), next - at, static_cast<off_t>(at));
            at = next;
        }
    }
}

// Every file's modification time back to the one on the disk. After LoseSectors, whose
// writes moved it on.
void LoseTimes() {
    for (const Seen& s : *g_seen) {
        struct stat now {};
        if (::fstat(s.fd, &now) != 0) continue;
        if (now.st_mtim.tv_sec == s.durable.tv_sec && now.st_mtim.tv_nsec == s.durable.tv_nsec) continue;
        const timespec times[2] = {{0, UTIME_OMIT}, s.durable};
        ::futimens(s.fd, times);
    }
}

[[noreturn]] void Cut() {
    LoseSectors();
    if (g_metadata) {
        UndoEntries();
        LoseTimes();
    }
    ::_exit(86);
}

void Remember(int fd, std::uint64_t offset, size_t count) {
    struct stat st {};
    if (!Identify(fd, st)) return;
    static const PreadFn realPread = Real<PreadFn>("pread64");
    Pending p{st.st_dev,   st.st_ino, See(fd, st).fd, offset, std::vector<unsigned char>(count, 0),
              ++g_sequence};
    const ssize_t got = realPread(fd, p.old.data(), count, static_cast<off_t>(offset));
    (void)got;  // past the end the old bytes are zeros
    g_pending->push_back(std::move(p));
}

// Everything written to the file up to `sequence` is on the disk now.
void Flushed(dev_t device, ino_t inode, std::uint64_t sequence) {
    auto& v = *g_pending;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const Pending& p) {
                               return p.device == device && p.inode == inode && p.sequence <= sequence;
                           }),
            v.end());
}

bool Regular(int fd) {
    struct stat st {};
    return Identify(fd, st);
}

// A flush of the file `st` (fsync when `full`, else fdatasync) or of the folder `st`.
int Sync(SyncFn real, int fd, bool full) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return real(fd);
    const bool folder = S_ISDIR(st.st_mode) && MetadataModel();
    if (!S_ISREG(st.st_mode) && !folder) return real(fd);
    std::uint64_t upTo = 0;
    {
        const std::lock_guard<std::recursive_mutex> hold(Lock());
        Count();
        upTo = g_sequence;
    }
    // Writes go on meanwhile: only those before it count, and the time it saw.
    const int result = real(fd);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    if (result != 0) return result;
    if (folder) {
        FolderFlushed(st.st_dev, st.st_ino, upTo);
        return result;
    }
    Flushed(st.st_dev, st.st_ino, upTo);
    if (full)
        if (Seen* s = FindSeen(st.st_dev, st.st_ino)) s->durable = st.st_mtim;
    return result;
}

}  // namespace

std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}

void Setup() {
    if (g_pending != nullptr) return;
    g_pending = new std::vector<Pending>;
    g_seen = new std::vector<Seen>;
    if (const char* order = std::getenv("TOLVANEX_POWER_CUT")) {
        unsigned long long seed = 1;
        char mode[16] = {};
        const int got = std::sscanf(order, "%ld:%llu:%15s", &g_cutAt, &seed, mode);
        if (got < 1) g_cutAt = -1;
        g_metadata = got == 3 && std::strcmp(mode, "metadata") == 0;
        g_random = seed * 2862933555777941757ULL + 3037000493ULL;
    }
}

bool MetadataModel() { return g_metadata; }

void Count() {
    Setup();
    if (++g_calls == g_cutAt) Cut();
}

std::uint64_t NextSequence() { return ++g_sequence; }

std::uint64_t LastSequence() { return g_sequence; }

unsigned Coin() {
    g_random ^= g_random << 13;
    g_random ^= g_random >> 7;
    g_random ^= g_random << 17;
    return static_cast<unsigned>(g_random >> 32) & 1u;
}

void GiveUp(const char* why) {
    const std::string line = std::string("power-cut shim: ") + why + "\n";
    static const WriteFn realWrite = Real<WriteFn>("write");
    (void)realWrite(STDERR_FILENO, line.data(), line.size());
    ::_exit(87);
}

}  // namespace power_cut

using namespace power_cut;

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const PwriteFn real = Real<PwriteFn>("pwrite64");
    if (!Regular(fd)) return real(fd, buffer, count, offset);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    Count();
    Remember(fd, static_cast<std::uint64_t>(offset), count);
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return pwrite64(fd, buffer, count, offset);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static const WriteFn real = Real<WriteFn>("write");
    if (!Regular(fd)) return real(fd, buffer, count);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    Count();
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) Remember(fd, static_cast<std::uint64_t>(at), count);
    return real(fd, buffer, count);
}

extern "C" int fdatasync(int fd) {
    static const SyncFn real = Real<SyncFn>("fdatasync");
    return Sync(real, fd, false);
}

extern "C" int fsync(int fd) {
    static const SyncFn real = Real<SyncFn>("fsync");
    return Sync(real, fd, true);
}

// A flush of a whole file system covers every file on it, its time stamps and its folders.
extern "C" int syncfs(int fd) {
    static const SyncFn real = Real<SyncFn>("syncfs");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && MetadataModel())))
        return real(fd);
    const std::lock_guard<std::recursive_mutex> hold(Lock());
    Count();
    const std::uint64_t upTo = g_sequence;
    // The times it will make durable: those before it.
    std::vector<timespec> times;
    for (const Seen& s : *g_seen) {
        struct stat now {};
        times.push_back(::fstat(s.fd, &now) == 0 ? now.st_mtim : s.durable);
    }
    const int result = real(fd);
    if (result != 0) return result;
    auto& v = *g_pending;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const Pending& p) { return p.device == st.st_dev && p.sequence <= upTo; }),
            v.end());
    for (std::size_t i = 0; i < times.size(); ++i)
        if ((*g_seen)[i].device == st.st_dev) (*g_seen)[i].durable = times[i];
    if (MetadataModel()) FileSystemFlushed(st.st_dev, upTo);
    return result;
}

namespace {

// The orders read when the shim is loaded, before any thread exists.
__attribute__((constructor)) void SetUpAtLoad() { Setup(); }

}  // namespace
