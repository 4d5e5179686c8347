#include "files/file_system.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct Known {
    dev_t device;
    FileSystemFacts facts;
};

// Per thread: the batches' workers look files up side by side, and a run meets few devices.
thread_local std::vector<Known> t_known;

}  // namespace

int FileSystemOf(int fd, dev_t device, FileSystemFacts& facts) {
    for (const Known& k : t_known) {
        if (k.device == device) {
            facts = k.facts;
            return 0;
        }
    }
    facts = FileSystemFacts{};
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return errno;
    int halves[2];
    static_assert(sizeof halves == sizeof fs.f_fsid);
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    facts.fsid =
        std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32 | static_cast<std::uint32_t>(halves[1]);
    facts.type = static_cast<long>(fs.f_type);
    t_known.push_back({device, facts});
    return 0;
}
