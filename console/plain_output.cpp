#include "console/plain_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WritePlainOutput(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            std::fprintf(stderr, "tolvanex: cannot write to standard output: %s\n", std::strerror(error));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void WritePlainError(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
