/*
 * Works out a core count from two limits, the affinity mask and the CPU quota of the control
 * group, and takes the smaller. The kernel's text files are read whole, their numbers parsed, and
 * the quota divided by its period into whole cores. Along the quota path 0 stands for "no limit
 * found", so a missing file, malformed text or an unlimited group falls back to the affinity
 * count.
 */
#include "platform/cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

namespace {

// A small file of /proc or /sys, whole, or empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[4096];
    std::string text;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The cap is tested before appending, so at most 65536 + 4096 = 69632 bytes come back.
        if (got <= 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Trailing blanks and newlines go first, then the whole rest must be a number: "100000\n" gives
// 100000, while "12x" or an overflowing value gives 0.
long long ParseNumber(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

unsigned AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails, for instance, when the kernel's mask is larger than cpu_set_t. The fallback may
    // itself report 0 for "unknown", hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The quota of the control group this process is in, from /proc/self/cgroup: the v2 line
// "0::/path", or the v1 line whose controllers include cpu.
unsigned QuotaCores() {
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    std::size_t at = 0;
    while (at < groups.size()) {
        std::size_t end = groups.find('\n', at);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.find("..") != std::string::npos) continue;
        if (controllers.empty()) {
            if (const unsigned n = CoresFromCpuMax(ReadSmallFile("/sys/fs/cgroup" + path + "/cpu.max")))
                return n;
            continue;
        }
        // The commas at both ends make the match exact: ",cpu,cpuacct," contains ",cpu,", while
        // ",cpuset," does not.
        const std::string list = "," + controllers + ",";
        if (list.find(",cpu,") == std::string::npos) continue;
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            const std::string dir = std::string(mount) + path;
            // An unlimited v1 group holds -1 here and an unreadable file parses as 0;
            // CoresFromQuota turns both into 0, and the next mount is tried.
            const long long quota = ParseNumber(ReadSmallFile(dir + "/cpu.cfs_quota_us"));
            const long long period = ParseNumber(ReadSmallFile(dir + "/cpu.cfs_period_us"));
            if (const unsigned n = CoresFromQuota(quota, period)) return n;
        }
    }
    return 0;
}

}  // namespace

unsigned CoresFromQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    // Adding period - 1 rounds up: 250000 per 100000 gives 349999 / 100000 = 3.
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

unsigned CoresFromCpuMax(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return 0;
    const std::string_view quota = text.substr(0, blank);
    if (quota == "max") return 0;
    return CoresFromQuota(ParseNumber(quota), ParseNumber(text.substr(blank + 1)));
}

unsigned UsableCores() {
    // A local static is initialised once even when several threads arrive together; a later change
    // of mask or quota goes unnoticed.
    static const unsigned cores = [] {
        const unsigned affinity = AffinityCores();
        const unsigned quota = QuotaCores();
        return quota == 0 ? affinity : std::min(affinity, quota);
    }();
    return cores;
}
