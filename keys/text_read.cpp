#include "keys/text_read.h"

#include <unistd.h>

#include <cerrno>

#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/signals.h"

std::size_t ReadTextChunk(int fd, std::uint8_t* buffer, std::size_t size) {
    // Standard input may wait for a person: what the console holds is shown first.
    if (fd == STDIN_FILENO) ConsoleFlush();
    for (;;) {
        // A key file on a pipe or the terminal can wait for ever, and one that never ends
        // keeps the reads coming: a break ends either.
        if (WaitForInputOrBreak(fd)) EndRunByBreak();
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A pipe is read non-blocking: nothing there yet means waiting again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno != EINTR) ReportSystemError(errno, IoKind::Read, place::kKeyFileRead, "");
        CheckForBreak();
    }
}
