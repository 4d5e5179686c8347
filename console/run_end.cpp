#include "console/run_end.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/error_lines.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "files/files.h"
#include "platform/secrets.h"
#include "platform/signals.h"

namespace {

bool g_shortfall = false;
std::string g_closingLine;

// What every end of the run does before the process goes: output written, terminal
// restored, handlers removed, key material gone.
void ReleaseRun() {
    ReleaseConsole();
    RestoreTerminalMode();
    RemoveBreakHandlers();
    // A flush still running in the kernel keeps the data file open past the exit; its lock
    // must not make the next run skip the file.
    UnlockDataFileOnExit();
    WipeSecrets();
}

[[noreturn]] void ReportRegistryFull() {
    ReportRunError(162, place::kSecretRegistryFull, "too many buffers of key material to wipe");
}

}  // namespace

void NoteShortfall(std::string_view reason) {
    g_shortfall = true;
    std::string line = "tolvanex: ";
    line.append(reason);
    WriteErrorLine(line);
}

void NoteWarning(std::string_view text) {
    std::string line = "tolvanex: warning: ";
    line.append(text);
    WriteErrorLine(line);
}

void SetClosingLine(std::string_view line) { g_closingLine = line; }

void StopRun(int status) {
    WipeKeyFromScreen();
    // Checked with the rest below, when `status` is 0.
    if (!g_closingLine.empty()) {
        ScreenWrite(g_closingLine + "\r\n");
        g_closingLine.clear();  // once, also when the check below ends the run with the report
    }
    if (status == 0) {
        // The last lines are written checked: a console that cannot take them (or could not
        // take earlier ones while a file was in hand) ends the run with the report rather
        // than with a status that says all went well.
        ScreenFlush();
        if (const int err = ScreenFailure(); err != 0)
            ReportSystemError(err, IoKind::Write, place::kConsoleWrite, "console");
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
    // Straight to the screen: neither a break nor a failing write cuts the report short.
    ReleaseConsole();
    WipeKeyFromScreen();
    ScreenWrite(line);
    if (!g_closingLine.empty()) ScreenWrite(g_closingLine + "\r\n");
    ReleaseRun();
    if (!subject.empty() || sysErrno != 0) {
        std::string plain = "tolvanex: ";
        if (!subject.empty()) {
            plain.append(subject);
            if (sysErrno != 0) plain += ": ";
        }
        if (sysErrno != 0) plain += std::strerror(sysErrno);
        WriteErrorLine(plain);
    }
    std::_Exit(code);
}

void ReportSystemError(int sysErrno, IoKind kind, std::uint32_t where, std::string_view subject) {
    ReportRunError(MapErrno(sysErrno, kind), where, subject, sysErrno);
}

void EndRunByBreak() {
    // From here on a further signal neither counts nor cuts the end short.
    HoldBreakSignals();
    // The keys typed ahead are dropped, as a break drops them.
    if (TerminalFd() >= 0) DiscardTerminalInput();
    WipeKeyFromScreen();
    ScreenWrite("^C\r\n");
    if (!g_closingLine.empty()) ScreenWrite(g_closingLine + "\r\n");
    ReleaseRun();
    // Ended by its signal, not with a status of its own: a shell then knows that the user
    // broke the run and stops a loop over several runs (a status would let it go on).
    const int sig = BreakSignal();
    EndProcessBySignal(sig > 0 ? sig : SIGINT);
}

void RegisterSecretOrFail(void* data, std::size_t size) {
    if (!RegisterSecret(data, size)) ReportRegistryFull();
}

void* AllocateSecretOrFail(std::size_t size) {
    bool full = false;
    void* data = AllocateSecret(size, full);
    if (full) ReportRegistryFull();
    return data;
}
