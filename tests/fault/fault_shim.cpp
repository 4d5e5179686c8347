// Fault injection for the end-to-end tests, loaded into the program with LD_PRELOAD. It is
// never part of the program; only the tests build it. It reads its orders from the
// environment:
//
//   TOLVANEX_FAULT       "call:n:action[,call:n:action...]": the n-th call (from 1) of `call`
//                        on a watched descriptor or path does `action` instead of (or before)
//                        the real work.
//   TOLVANEX_FAULT_PATH  fnmatch pattern for the paths to watch (as passed to open); unset:
//                        every file the process opens. A reopen through /proc/self/fd/N of a
//                        watched N is watched too.
//   TOLVANEX_FAULT_FD    comma-separated inherited descriptors to watch as well (e.g. 1).
//
// call:   open (every open/openat variant), read, pread, write, pwrite, fdatasync, close,
//         flushrequest (a data flush in the background: fdatasync on a thread other than
//         the main one; counted apart from fdatasync, which counts the main thread's).
//         fallocate (only an errno action).
//         syncrange (sync_file_range), syncfs: only an errno action.
//         unlink (unlink, unlinkat of a watched path, as the program names it): an errno
//         action, or stop.
//         new (operator new on a thread other than the main one, watched or not): only an
//         errno action, which makes that allocation throw std::bad_alloc.
//         Calls are counted per call on watched targets only, failed ones included.
//         "call@offset:action" instead (pread, pwrite): the first call whose range holds
//         the byte at that offset, however the program cuts its reads and writes.
// action: an errno name (EIO, ENOSPC, ...): the call fails with it (close still closes);
//         short[=N]: a read or write moves at most N bytes (default half the request);
//         zero: a read or write returns 0 and moves nothing;
//         truncate=N: the file is cut (or extended) to N bytes, then the call runs;
//         append=N: N bytes of 0xA5 are added at the end of the file, then the call runs;
//         stop: the process stops itself (SIGSTOP), and the call runs once it is continued,
//         so that a test can act at a known point of the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fault_orders.h"

using namespace fault;

namespace {

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

// Applies the side effect of truncate/append before the real call.
void Prepare(const Fault* f, int fd) {
    if (f == nullptr) return;
    if (f->action == kStop) {
        ::raise(SIGSTOP);
    } else if (f->action == kTruncate) {
        if (::ftruncate(fd, f->amount) != 0) std::perror("fault_shim: ftruncate");
    } else if (f->action == kAppend) {
        struct stat st {};
        ::fstat(fd, &st);
        static const PwriteFn realPwrite = Real<PwriteFn>("pwrite64");
        char fill[4096];
        std::memset(fill, 0xA5, sizeof fill);
        for (long long done = 0; done < f->amount;) {
            const auto piece = static_cast<size_t>(f->amount - done < 4096 ? f->amount - done : 4096);
            const ssize_t n = realPwrite(fd, fill, piece, st.st_size + done);
            if (n <= 0) break;
            done += n;
        }
    }
}

// For read/write-like calls: returns true when the fault answers the call itself.
bool Answer(const Fault* f, size_t& count, ssize_t& result) {
    if (f == nullptr) return false;
    switch (f->action) {
        case kFail:
            errno = f->err;
            result = -1;
            return true;
        case kZero: result = 0; return true;
        case kShort: {
            const size_t limit = f->amount >= 0 ? static_cast<size_t>(f->amount) : (count + 1) / 2;
            if (limit < count) count = limit;
            return false;
        }
        default: return false;
    }
}

using OpenatFn = int (*)(int, const char*, int, ...);

int DoOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    Setup();
    static const OpenatFn realOpenat = Real<OpenatFn>("openat64");
    const bool watched = WatchedPath(path);
    if (watched) {
        const Fault* f = Next(kOpen);
        if (f != nullptr && f->action == kFail) {
            errno = f->err;
            return -1;
        }
    }
    return SetWatched(realOpenat(dirfd, path, flags, mode), watched);
}

mode_t ModeArg(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int))
                                                                      : 0;
}

}  // namespace

#define TOLVANEX_SHIM_OPEN(name)                            \
    extern "C" int name(const char* path, int flags, ...) { \
        va_list args;                                       \
        va_start(args, flags);                              \
        const mode_t mode = ModeArg(flags, args);           \
        va_end(args);                                       \
        return DoOpenat(AT_FDCWD, path, flags, mode);       \
    }
#define TOLVANEX_SHIM_OPENAT(name)                                     \
    extern "C" int name(int dirfd, const char* path, int flags, ...) { \
        va_list args;                                                  \
        va_start(args, flags);                                         \
        const mode_t mode = ModeArg(flags, args);                      \
        va_end(args);                                                  \
        return DoOpenat(dirfd, path, flags, mode);                     \
    }

TOLVANEX_SHIM_OPEN(open)
TOLVANEX_SHIM_OPEN(open64)
TOLVANEX_SHIM_OPENAT(openat)
TOLVANEX_SHIM_OPENAT(openat64)
extern "C" int __open_2(const char* path, int flags) { return DoOpenat(AT_FDCWD, path, flags, 0); }
extern "C" int __open64_2(const char* path, int flags) { return DoOpenat(AT_FDCWD, path, flags, 0); }
extern "C" int __openat_2(int dirfd, const char* path, int flags) { return DoOpenat(dirfd, path, flags, 0); }
extern "C" int __openat64_2(int dirfd, const char* path, int flags) {
    return DoOpenat(dirfd, path, flags, 0);
}

#define TOLVANEX_SHIM_RW(name, real, call, buffer_type)                 \
    extern "C" ssize_t name(int fd, buffer_type buffer, size_t count) { \
        Setup();                                                        \
        using Fn = ssize_t (*)(int, buffer_type, size_t);               \
        static const Fn realFn = Real<Fn>(real);                        \
        if (!WatchedFd(fd)) return realFn(fd, buffer, count);           \
        const Fault* f = Next(call);                                    \
        ssize_t result = 0;                                             \
        if (Answer(f, count, result)) return result;                    \
        Prepare(f, fd);                                                 \
        return realFn(fd, buffer, count);                               \
    }
#define TOLVANEX_SHIM_PRW(name, real, call, buffer_type)                              \
    extern "C" ssize_t name(int fd, buffer_type buffer, size_t count, off_t offset) { \
        Setup();                                                                      \
        using Fn = ssize_t (*)(int, buffer_type, size_t, off_t);                      \
        static const Fn realFn = Real<Fn>(real);                                      \
        if (!WatchedFd(fd)) return realFn(fd, buffer, count, offset);                 \
        const Fault* f = NextAt(call, offset, count);                                 \
        ssize_t result = 0;                                                           \
        if (Answer(f, count, result)) return result;                                  \
        Prepare(f, fd);                                                               \
        return realFn(fd, buffer, count, offset);                                     \
    }

TOLVANEX_SHIM_RW(read, "read", kRead, void*)
TOLVANEX_SHIM_RW(write, "write", kWrite, const void*)
TOLVANEX_SHIM_PRW(pread, "pread64", kPread, void*)
TOLVANEX_SHIM_PRW(pread64, "pread64", kPread, void*)
TOLVANEX_SHIM_PRW(pwrite, "pwrite64", kPwrite, const void*)
TOLVANEX_SHIM_PRW(pwrite64, "pwrite64", kPwrite, const void*)

// A flush made on a thread other than the main one is a flush in the background.
Call SyncCall(Call call) {
    return call == kFdatasync && ::syscall(SYS_gettid) != ::getpid() ? kFlushRequest : call;
}

#define TOLVANEX_SHIM_SYNC(name, call)            \
    extern "C" int name(int fd) {                 \
        Setup();                                  \
        using Fn = int (*)(int);                  \
        static const Fn realFn = Real<Fn>(#name); \
        if (!WatchedFd(fd)) return realFn(fd);    \
        const Fault* f = Next(SyncCall(call));    \
        if (f != nullptr && f->action == kFail) { \
            errno = f->err;                       \
            return -1;                            \
        }                                         \
        Prepare(f, fd);                           \
        return realFn(fd);                        \
    }

TOLVANEX_SHIM_SYNC(fdatasync, kFdatasync)
TOLVANEX_SHIM_SYNC(syncfs, kSyncFs)

extern "C" int sync_file_range(int fd, off64_t offset, off64_t length, unsigned flags) {
    Setup();
    using Fn = int (*)(int, off64_t, off64_t, unsigned);
    static const Fn realFn = Real<Fn>("sync_file_range");
    if (!WatchedFd(fd)) return realFn(fd, offset, length, flags);
    const Fault* f = Next(kSyncRange);
    if (f != nullptr && f->action == kFail) {
        errno = f->err;
        return -1;
    }
    return realFn(fd, offset, length, flags);
}

#define TOLVANEX_SHIM_FALLOCATE(name)                                   \
    extern "C" int name(int fd, int mode, off_t offset, off_t length) { \
        Setup();                                                        \
        using Fn = int (*)(int, int, off_t, off_t);                     \
        static const Fn realFn = Real<Fn>("fallocate64");               \
        if (!WatchedFd(fd)) return realFn(fd, mode, offset, length);    \
        const Fault* f = Next(kFallocate);                              \
        if (f != nullptr && f->action == kFail) {                       \
            errno = f->err;                                             \
            return -1;                                                  \
        }                                                               \
        return realFn(fd, mode, offset, length);                        \
    }

TOLVANEX_SHIM_FALLOCATE(fallocate)
TOLVANEX_SHIM_FALLOCATE(fallocate64)

namespace {

int DoUnlinkat(int dirfd, const char* path, int flags) {
    Setup();
    using Fn = int (*)(int, const char*, int);
    static const Fn realFn = Real<Fn>("unlinkat");
    if (WatchedPath(path)) {
        const Fault* f = Next(kUnlink);
        if (f != nullptr && f->action == kFail) {
            errno = f->err;
            return -1;
        }
        if (f != nullptr && f->action == kStop) ::raise(SIGSTOP);
    }
    return realFn(dirfd, path, flags);
}

}  // namespace

extern "C" int unlinkat(int dirfd, const char* path, int flags) { return DoUnlinkat(dirfd, path, flags); }
extern "C" int unlink(const char* path) { return DoUnlinkat(AT_FDCWD, path, 0); }

extern "C" int close(int fd) {
    Setup();
    using Fn = int (*)(int);
    static const Fn realClose = Real<Fn>("close");
    if (!WatchedFd(fd)) return realClose(fd);
    const Fault* f = Next(kClose);
    SetWatched(fd, false);
    const int result = realClose(fd);  // Linux releases the descriptor even when close fails
    if (f != nullptr && f->action == kFail) {
        errno = f->err;
        return -1;
    }
    return result;
}

namespace {

// The orders read when the shim is loaded, before any thread exists.
__attribute__((constructor)) void SetUpAtLoad() { Setup(); }

}  // namespace

// Memory that runs out on a worker thread: the n-th allocation made off the main thread
// throws, as operator new does when the system gives no memory.
void* operator new(std::size_t size) {
    Setup();
    if (::syscall(SYS_gettid) != ::getpid()) {
        const Fault* f = Next(kNew);
        if (f != nullptr && f->action == kFail) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Every other plain form goes to the same malloc and free, so that no block is taken by one
// allocator and given back to another (AddressSanitizer's, say).
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
