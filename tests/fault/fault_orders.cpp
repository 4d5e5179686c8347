/*
 * Turns the text of three environment variables into a fixed table of faults, a path pattern and a
 * set of watched descriptors, then matches running calls against them. Setup has to come first: it
 * fills the table through ParseFault, and from then on the table is only read. Counts, descriptor
 * marks and used-up flags keep changing while threads run, so they are atomics.
 */
#include "fault_orders.h"

#include <fnmatch.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fault {

namespace {

// Indexed by Call, so the order must be that of the enum in fault_orders.h.
const char* const kCallNames[kCallCount] = {"open",      "read",      "pread", "write",
                                            "pwrite",    "fdatasync", "close", "flushrequest",
                                            "fallocate", "syncrange", "syncfs", "new",
                                            "unlink"};

constexpr int kMaxFaults = 8;
constexpr int kMaxFd = 4096;

Fault g_faults[kMaxFaults];
int g_faultCount = 0;
const char* g_pathPattern = nullptr;
std::atomic<bool> g_watched[kMaxFd];
std::atomic<long> g_calls[kCallCount];
std::atomic<bool> g_fired[kMaxFaults];  // of the "call@offset" faults
std::atomic<bool> g_ready{false};

int ErrnoByName(const char* name) {
    static const struct {
        const char* name;
        int value;
    } kNames[] = {{"EIO", EIO},
                  {"ENOSPC", ENOSPC},
                  {"EDQUOT", EDQUOT},
                  {"EFBIG", EFBIG},
                  {"EROFS", EROFS},
                  {"EACCES", EACCES},
                  {"EPERM", EPERM},
                  {"EMFILE", EMFILE},
                  {"ENFILE", ENFILE},
                  {"ENOENT", ENOENT},
                  {"ENOTDIR", ENOTDIR},
                  {"ENOMEM", ENOMEM},
                  {"EINTR", EINTR},
                  {"EINVAL", EINVAL},
                  {"EISDIR", EISDIR},
                  {"ETXTBSY", ETXTBSY},
                  {"ENAMETOOLONG", ENAMETOOLONG},
                  {"ELOOP", ELOOP},
                  {"EAGAIN", EAGAIN},
                  {"EBADF", EBADF},
                  {"ESTALE", ESTALE},
                  {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& n : kNames)
        if (std::strcmp(n.name, name) == 0) return n.value;
    return 0;
}

// _Exit ends the process at once, without atexit handlers or static destructors.
[[noreturn]] void BadOrder(const char* text) {
    std::fprintf(stderr, "fault_shim: cannot understand TOLVANEX_FAULT item \"%s\"\n", text);
    std::_Exit(99);
}

// Cuts the item up in place by writing terminators over its separators. "pread:3:short=100"
// becomes {kPread, 3, kShort, 0, 100, -1}; "pwrite@4096:EIO" keeps nth at 1 and sets at to 4096.
void ParseFault(char* item) {
    char* call = item;
    char* action = std::strchr(call, ':');
    if (action == nullptr) BadOrder(item);
    *action++ = '\0';
    // kCallCount marks a call name not recognised yet; kFail stands unless a named action replaces
    // it.
    Fault f{kCallCount, 1, kFail, 0, -1, -1};
    if (char* at = std::strchr(call, '@'); at != nullptr) {  // call@offset:action
        *at++ = '\0';
        f.at = std::atoll(at);
    } else {  // call:n:action
        char* nth = action;
        action = std::strchr(nth, ':');
        if (action == nullptr) BadOrder(item);
        *action++ = '\0';
        f.nth = std::atol(nth);
    }
    for (int c = 0; c < kCallCount; ++c)
        if (std::strcmp(call, kCallNames[c]) == 0) f.call = static_cast<Call>(c);
    char* value = std::strchr(action, '=');
    if (value != nullptr) {
        *value++ = '\0';
        f.amount = std::atoll(value);
    }
    // truncate or append without "=N" falls through to the errno lookup, finds nothing there and
    // is refused.
    if (std::strcmp(action, "short") == 0)
        f.action = kShort;
    else if (std::strcmp(action, "zero") == 0)
        f.action = kZero;
    else if (std::strcmp(action, "stop") == 0)
        f.action = kStop;
    else if (std::strcmp(action, "truncate") == 0 && value != nullptr)
        f.action = kTruncate;
    else if (std::strcmp(action, "append") == 0 && value != nullptr)
        f.action = kAppend;
    else if ((f.err = ErrnoByName(action)) == 0)
        BadOrder(action);
    // atol gives 0 for text that is no number, so the nth test refuses that too.
    if (f.call == kCallCount || f.nth < 1 || g_faultCount == kMaxFaults) BadOrder(call);
    g_faults[g_faultCount++] = f;
}

}  // namespace

void Setup() {
    if (g_ready.load()) return;
    // A copy, because strtok_r and ParseFault write into the text they split.
    static char orders[512];
    if (const char* text = std::getenv("TOLVANEX_FAULT")) {
        std::snprintf(orders, sizeof orders, "%s", text);
        char* save = nullptr;
        for (char* item = strtok_r(orders, ",", &save); item != nullptr; item = strtok_r(nullptr, ",", &save))
            ParseFault(item);
    }
    g_pathPattern = std::getenv("TOLVANEX_FAULT_PATH");
    if (const char* fds = std::getenv("TOLVANEX_FAULT_FD")) {
        for (const char* p = fds; *p != '\0';) {
            char* end = nullptr;
            const long fd = std::strtol(p, &end, 10);
            // Nothing numeric here ends the list: "1,,5" watches only 1.
            if (end == p) break;
            if (fd >= 0 && fd < kMaxFd) g_watched[fd] = true;
            p = *end == ',' ? end + 1 : end;
        }
    }
    // Set last, so that a thread that sees true also sees the finished table, which has no lock.
    g_ready = true;
}

bool WatchedFd(int fd) { return fd >= 0 && fd < kMaxFd && g_watched[fd].load(); }

bool WatchedPath(const char* path) {
    if (path == nullptr) return false;
    int fd = -1;
    if (std::sscanf(path, "/proc/self/fd/%d", &fd) == 1) return WatchedFd(fd);
    // Without FNM_PATHNAME a "*" also matches slashes, so "*.db" covers files in subfolders.
    return g_pathPattern == nullptr || fnmatch(g_pathPattern, path, 0) == 0;
}

// Offset -1 keeps "call@offset" faults from matching.
const Fault* Next(Call call) { return NextAt(call, -1, 0); }

const Fault* NextAt(Call call, long long offset, unsigned long count) {
    // The atomic increment gives each caller its own number, so a given n is met by one thread
    // only.
    const long n = ++g_calls[call];
    for (int i = 0; i < g_faultCount; ++i) {
        const Fault& f = g_faults[i];
        if (f.call != call) continue;
        if (f.at < 0 && f.nth == n) return &f;
        // With at 5000, a call of 4096 bytes at 4096 matches, since 904 < 4096. The exchange comes
        // last so that only a call covering the byte uses the fault up, and only one thread wins
        // it.
        if (f.at >= 0 && offset >= 0 && f.at >= offset && f.at - offset < static_cast<long long>(count) &&
            !g_fired[i].exchange(true))
            return &f;
    }
    return nullptr;
}

// A failed open's -1 passes through unmarked; storing false also clears a mark left on a reused
// number.
int SetWatched(int fd, bool watched) {
    if (fd >= 0 && fd < kMaxFd) g_watched[fd] = watched;
    return fd;
}

}  // namespace fault
