/*
 * Writes straight to the descriptors, with no buffer that would need flushing.
 */
#include "console/plain_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/error_lines.h"

bool WritePlainOutput(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before the message is built, since later calls may change errno; a write of 0
            // bytes sets none, so EIO stands in.
            const int error = n < 0 ? errno : EIO;
            WriteErrorLine(std::string("tolvanex: cannot write to standard output: ") + std::strerror(error));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void WritePlainError(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        WriteErrorLine(text.substr(0, end));
        // Without a final LF the rest is the last line, and removing it all ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}
