/*
 * Keeps calling write or pwrite until the bytes are stored or an error stops it. WriteZerosAt
 * works through WriteAllAt, and that through WriteUntilStored, which alone makes the system calls.
 */
#include "files/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::size_t WriteUntilStored(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                             int& err) {
    err = 0;
    std::size_t put = 0;
    while (put < size) {
        const ssize_t n = offset == kAtPosition
                              ? ::write(fd, data + put, size - put)
                              : ::pwrite(fd, data + put, size - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A write that stores nothing sets no errno, so without this the loop could spin forever
        // and the caller would see 0.
        if (n == 0) {
            err = ENOSPC;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    return put;
}

int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    int err = 0;
    WriteUntilStored(fd, data, size, offset, err);
    return err;
}

int WriteZerosAt(int fd, std::uint64_t from, std::uint64_t to) {
    static const std::uint8_t zeros[65536] = {};
    for (std::uint64_t at = from; at < to;) {
        // The last piece may be shorter: from 0 to 70000 the pieces are 65536 and 4464 bytes.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, to - at));
        if (const int err = WriteAllAt(fd, zeros, piece, at); err != 0) return err;
        at += piece;
    }
    return 0;
}
