#include "journal/store_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "journal/store.h"

bool IsJournalName(const std::string& name) {
    const std::size_t prefix = std::strlen(kJournalPrefix);
    const std::size_t suffix = std::strlen(kJournalSuffix);
    return name.size() > prefix + suffix && name.compare(0, prefix, kJournalPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kJournalSuffix) == 0;
}

bool IsUnnamedJournalName(const std::string& name) {
    return name.compare(0, std::strlen(kUnnamedPrefix), kUnnamedPrefix) == 0;
}

bool RandomJournalName(const char* prefix, std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[16];
    if (!FillRandom(raw, sizeof raw)) return false;
    name = prefix;
    for (unsigned char c : raw) name += kLetters[c % 36];
    return true;
}

int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t put = 0;
    while (put < size) {
        const ssize_t n = offset == kAtPosition
                              ? ::write(fd, data + put, size - put)
                              : ::pwrite(fd, data + put, size - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteZerosAt(int fd, std::uint64_t from, std::uint64_t to) {
    static const std::uint8_t zeros[65536] = {};
    for (std::uint64_t at = from; at < to;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, to - at));
        if (const int err = WriteAllAt(fd, zeros, piece, at); err != 0) return err;
        at += piece;
    }
    return 0;
}

int FlushStored(int fd, bool metadata) {
    if ((metadata ? ::fsync(fd) : ::fdatasync(fd)) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

int ReadJournalFile(int fd, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // One byte more than the length, so that a file that grew since is read on to its end.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            bytes.clear();
            return err;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}
