// The journal's flushes in the background, the stamps of data files, and small services of
// the journal store. The folder, this run's file and the other runs' journals are in
// journal_folder.cpp, journal_file.cpp and journal_found.cpp.
#include "journal/store.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/flush_thread.h"
#include "journal/store_io.h"

namespace {

// The journal's own flush in the background, apart from the data file's.
struct JournalBackground {
    FlushThread thread;
    bool running = false;  // a flush was started on the thread and its end not yet taken
    bool pending = false;  // a flush is owed (started, or to be made at the end)
};

JournalBackground g_background[kJournalFlushLanes];

void FillStamp(const struct stat& st, const struct statfs* fs, FileStamp& stamp) {
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.volume = stamp.device;
    if (fs != nullptr) {
        int halves[2];
        static_assert(sizeof halves == sizeof fs->f_fsid);
        std::memcpy(halves, &fs->f_fsid, sizeof halves);
        const std::uint64_t id = std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32 |
                                 static_cast<std::uint32_t>(halves[1]);
        if (id != 0) stamp.volume = id;
    }
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

int StartJournalFlush(JournalFile& journal, int lane) {
    JournalBackground& b = g_background[lane];
    b.pending = true;
    b.running = StartThreadFlush(b.thread, journal.fd);
    return 0;
}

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
    b.pending = false;
    if (b.running) {
        b.running = false;
        return WaitThreadFlush(b.thread);
    }
    return FlushJournal(journal);
}

int StampOpenFile(const OpenFile& file, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    struct statfs fs {};
    FillStamp(st, ::fstatfs(file.fd, &fs) == 0 ? &fs : nullptr, stamp);
    return 0;
}

int StampPath(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENOENT;
    struct statfs fs {};
    FillStamp(st, ::statfs(path.c_str(), &fs) == 0 ? &fs : nullptr, stamp);
    return 0;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
    std::string base = buffer;
    if (base.back() != '/') base += '/';
    return base + path;
}

void JournalWarning(const std::string& text) {
    const std::string line = "tolvanex: " + text + "\n";
    WriteAllAt(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), kAtPosition);
}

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
