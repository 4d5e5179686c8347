/*
 * Asks fstat anew on each call, so growth during rewriting shows.
 */
#include "files/file_length.h"

#include <sys/stat.h>

std::int64_t OpenFileLength(const OpenFile& file) {
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}
