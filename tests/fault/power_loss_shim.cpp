// A power cut for the end-to-end tests, loaded into the program with LD_PRELOAD (never part
// of it). It keeps, for every regular file the program writes, the old bytes of each write
// since that file's last successful flush (fdatasync or fsync, on any thread: those cover
// what was written before they were called; syncfs, for every file on its file system). At the chosen crash
// point it puts back the old bytes of a random subset of those sectors (512 bytes each, so
// a page can come out torn) and ends the process at once, as a power cut would leave the
// disk:
//
//   TOLVANEX_POWER_CUT  "n:seed": the n-th write or flush (from 1) of a regular file, counted
//                       over all of them, does not happen; the cut happens instead. The
//                       process then exits with status 86.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);

struct Pending {
    dev_t device;
    ino_t inode;
    int fd;  // a duplicate of a descriptor of the file, to put bytes back with
    std::uint64_t offset;
    std::vector<unsigned char> old;
    std::uint64_t sequence;
};

// The program writes and flushes on several threads; the bookkeeping goes one at a time.
std::recursive_mutex g_lock;

long g_cutAt = -1;
std::uint64_t g_random = 1;
long g_calls = 0;
std::uint64_t g_sequence = 0;
std::vector<Pending>* g_pending = nullptr;

void Setup() {
    if (g_pending != nullptr) return;
    g_pending = new std::vector<Pending>;
    if (const char* order = std::getenv("TOLVANEX_POWER_CUT")) {
        unsigned long long seed = 1;
        if (std::sscanf(order, "%ld:%llu", &g_cutAt, &seed) < 1) g_cutAt = -1;
        g_random = seed * 2862933555777941757ULL + 3037000493ULL;
    }
}

unsigned Coin() {
    g_random ^= g_random << 13;
    g_random ^= g_random >> 7;
    g_random ^= g_random << 17;
    return static_cast<unsigned>(g_random >> 32) & 1u;
}

bool Identify(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// The cut: newest writes first, each sector of each pending write back to its old bytes
// or not, at random; then the process ends at once.
[[noreturn]] void Cut() {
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
    ::_exit(86);
}

// Counts a write or flush; at the crash point, the cut.
void Count() {
    Setup();
    if (++g_calls == g_cutAt) Cut();
}

void Remember(int fd, std::uint64_t offset, size_t count) {
    struct stat st {};
    if (!Identify(fd, st)) return;
    static const PreadFn realPread = Real<PreadFn>("pread64");
    Pending p{st.st_dev, st.st_ino, -1, offset, std::vector<unsigned char>(count, 0), ++g_sequence};
    const ssize_t got = realPread(fd, p.old.data(), count, static_cast<off_t>(offset));
    (void)got;  // past the end the old bytes are zeros
    for (const Pending& q : *g_pending)
        if (q.device == st.st_dev && q.inode == st.st_ino) p.fd = q.fd;
    if (p.fd < 0) p.fd = static_cast<int>(::syscall(SYS_dup, fd));
    g_pending->push_back(std::move(p));
}

// Everything written to the file up to `sequence` is on the disk now.
void Flushed(dev_t device, ino_t inode, std::uint64_t sequence) {
    auto& v = *g_pending;
    for (std::size_t i = 0; i < v.size();) {
        if (v[i].device == device && v[i].inode == inode && v[i].sequence <= sequence) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool Regular(int fd) {
    struct stat st {};
    return Identify(fd, st);
}

}  // namespace

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const PwriteFn real = Real<PwriteFn>("pwrite64");
    if (!Regular(fd)) return real(fd, buffer, count, offset);
    const std::lock_guard<std::recursive_mutex> hold(g_lock);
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
    const std::lock_guard<std::recursive_mutex> hold(g_lock);
    Count();
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) Remember(fd, static_cast<std::uint64_t>(at), count);
    return real(fd, buffer, count);
}

#define TOLVANEX_POWER_SYNC(name)                                     \
    extern "C" int name(int fd) {                                     \
        static const SyncFn real = Real<SyncFn>(#name);               \
        struct stat st {};                                            \
        if (!Identify(fd, st)) return real(fd);                       \
        std::uint64_t upTo = 0;                                       \
        {                                                             \
            const std::lock_guard<std::recursive_mutex> hold(g_lock); \
            Count();                                                  \
            upTo = g_sequence;                                        \
        }                                                             \
        /* Writes go on meanwhile: only those before it count. */     \
        const int result = real(fd);                                  \
        const std::lock_guard<std::recursive_mutex> hold(g_lock);     \
        if (result == 0) Flushed(st.st_dev, st.st_ino, upTo);         \
        return result;                                                \
    }

TOLVANEX_POWER_SYNC(fdatasync)
TOLVANEX_POWER_SYNC(fsync)

// A flush of a whole file system covers every file on it.
extern "C" int syncfs(int fd) {
    static const SyncFn real = Real<SyncFn>("syncfs");
    struct stat st {};
    if (!Identify(fd, st)) return real(fd);
    const std::lock_guard<std::recursive_mutex> hold(g_lock);
    Count();
    const std::uint64_t upTo = g_sequence;
    const int result = real(fd);
    if (result != 0) return result;
    auto& v = *g_pending;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const Pending& p) { return p.device == st.st_dev && p.sequence <= upTo; }),
            v.end());
    return result;
}

namespace {

// The orders read when the shim is loaded, before any thread exists.
__attribute__((constructor)) void SetUpAtLoad() { Setup(); }

}  // namespace
