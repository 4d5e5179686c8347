#include "platform/errors.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/exit_hooks.h"

namespace {

struct Secret {
    void* data;
    std::size_t size;
};

Secret g_secrets[16];
std::size_t g_secretCount = 0;
bool g_shortfall = false;

void WipeSecrets() {
    for (std::size_t i = 0; i < g_secretCount; ++i) WipeMemory(g_secrets[i].data, g_secrets[i].size);
}

// What every end of the run does before the process goes: output written, terminal
// restored, handlers removed, key material gone.
void ReleaseRun() {
    ReleaseConsole();
    RestoreTerminalOnExit();
    RemoveBreakHandlers();
    WipeSecrets();
}

void WriteStderr(const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int MapErrno(int err, IoKind kind) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY: return 5;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return 101;
        case EROFS: return 150;
        case ENOMEM: return 203;
        case EIO: return kind == IoKind::Write ? 160 : kind == IoKind::Read ? 161 : 162;
        default: return 162;
    }
}

void WipeMemory(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    // The volatile pointer keeps the stores: the compiler cannot prove nobody reads them.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void RegisterSecret(void* data, std::size_t size) {
    if (g_secretCount < sizeof g_secrets / sizeof g_secrets[0]) g_secrets[g_secretCount++] = {data, size};
}

void NoteShortfall(std::string_view reason) {
    g_shortfall = true;
    std::string line = "tolvanex: ";
    line.append(reason);
    // The dialogue's terminal is in raw mode, which does not turn a line feed into CR LF.
    line += ::isatty(STDERR_FILENO) == 1 ? "\r\n" : "\n";
    WriteStderr(line);
}

bool RunFellShort() { return g_shortfall; }

void NoteWarning(std::string_view text) {
    std::string line = "tolvanex: warning: ";
    line.append(text);
    line += '\n';
    WriteStderr(line);
}

void StopRun(int status) {
    if (status == 0) {
        // The last lines are written checked: a console that cannot take them ends the run
        // with the report rather than with a status that says all went well.
        ConsoleFlush();
        ReportHeldConsoleFailure();
    }
    if (status == 0 && g_shortfall) status = kStatusShortfall;
    ReleaseRun();
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    std::_Exit(status);
}

void ReportRunError(int code, std::uint32_t where, std::string_view subject, int sysErrno) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", code,
                  static_cast<unsigned>(where >> 16), static_cast<unsigned>(where & 0xFFFF));
    SetBreaksDeferred(true);  // the report itself must not be cut short by a break
    ReleaseConsole();
    ConsoleWriteRaw(line);
    ReleaseRun();
    if (!subject.empty() || sysErrno != 0) {
        std::string plain = "tolvanex: ";
        if (!subject.empty()) {
            plain.append(subject);
            if (sysErrno != 0) plain += ": ";
        }
        if (sysErrno != 0) plain += std::strerror(sysErrno);
        plain += '\n';
        WriteStderr(plain);
    }
    std::_Exit(code);
}

void ReportSystemError(int sysErrno, IoKind kind, std::uint32_t where, std::string_view subject) {
    ReportRunError(MapErrno(sysErrno, kind), where, subject, sysErrno);
}

void EndRunByBreak() {
    SetBreaksDeferred(true);
    DiscardKeysOnBreak();
    ConsoleWriteRaw("^C\r\n");
    ReleaseRun();
    std::_Exit(255);
}
