/*
 * Reads one chunk of text from a descriptor, passing short counts on.
 */
#include "platform/text_read.h"

#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

std::size_t ReadTextChunk(int fd, std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // EINTR means no byte was taken yet, so repeating the read loses nothing.
        if (errno != EINTR) ReportSystemError(errno, IoKind::Read, place::kKeyFileRead, "");
    }
}
