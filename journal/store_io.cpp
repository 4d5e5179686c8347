/*
 * Tells journal names apart by their fixed parts and reads a journal by explicit offsets, so that
 * the descriptor's own position is neither used nor moved.
 */
#include "journal/store_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool IsJournalName(const std::string& name) {
    const std::size_t prefix = std::strlen(kJournalPrefix);
    const std::size_t suffix = std::strlen(kJournalSuffix);
    // The length test comes first: it keeps the subtraction below from wrapping and the middle
    // from being empty. "run-.journal" (12 = 4 + 8) fails, "run-a.journal" passes.
    return name.size() > prefix + suffix && name.compare(0, prefix, kJournalPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kJournalSuffix) == 0;
}

bool IsUnnamedJournalName(const std::string& name) {
    return name.compare(0, std::strlen(kUnnamedPrefix), kUnnamedPrefix) == 0;
}

int ReadJournalFile(int fd, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // One byte more than the length, so that a file that grew since is read on to its end.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // Grown before the read: asking for zero bytes would return 0 and pass for the end of the
        // file.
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
