/*
 * Searches this thread's list of devices before calling fstatfs, so a hit needs neither a system
 * call nor a lock.
 */
#include "files/file_system.h"

#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Per thread: the batches' workers look files up side by side, and a run meets few devices.
thread_local std::vector<std::pair<dev_t, FileSystemFacts>> t_known;

}  // namespace

int FileSystemOf(int fd, dev_t device, FileSystemFacts& facts) {
    const auto known =
        std::find_if(t_known.begin(), t_known.end(), [&](const auto& k) { return k.first == device; });
    if (known != t_known.end()) {
        facts = known->second;
        return 0;
    }
    facts = FileSystemFacts{};
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return errno;
    int halves[2];
    static_assert(sizeof halves == sizeof fs.f_fsid);
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    // The unsigned casts stop a negative lower half from filling the upper with ones: halves 1 and
    // -1 give 0x1FFFFFFFF.
    facts.fsid =
        std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32 | static_cast<std::uint32_t>(halves[1]);
    facts.type = static_cast<long>(fs.f_type);
    // Reached only on success, so a failed device is asked again.
    t_known.emplace_back(device, facts);
    return 0;
}
