/*
 * Ends the console's open row first, then builds the whole line in one string before writing it.
 */
#include "console/error_lines.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/screen.h"
#include "console/shown_text.h"

void WriteErrorLine(std::string_view line) {
    ScreenYieldRow(STDERR_FILENO);
    std::string out;
    if (::isatty(STDERR_FILENO) == 1) {
        AppendShownText(out, line);
        out += "\r\n";
    } else {
        out.assign(line);
        out += '\n';
    }
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        // Interrupted before any byte went out: the same remainder is tried again with `p` and
        // `left` unchanged.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}
