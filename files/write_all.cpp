#include "files/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
