// Test helper: drives the terminal layer on its controlling terminal and reports what it read.
// Its messages end in LF; the terminal turns that into CR LF.
// Each argument is one step, run in order:
//   raw      open the terminal, enter raw mode, show "READY"
//   k        read one key, show "[k CODE]" ("[k INT n]" when a signal cut the wait short,
//            n being the number of SIGINTs so far)
//   l        read one line, show "[l HEX]" (each "[l INT]" when a signal cut it short; the
//            line then goes on)
//   wait     show "WAITING", then wait for SIGUSR1
//   restore  restore the terminal's mode
// At the end it closes the terminal and writes "done" to standard output. SIGTERM restores
// the mode and ends the program by that signal.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "console/terminal.h"
#include "platform/signals.h"

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

void OnInterrupt(int) { g_interrupts = g_interrupts + 1; }

}  // namespace

// Stand in for the program's break counting, so the helper links only the terminal layer.
int BreakCount() { return g_interrupts; }

void AddBreakSignals(sigset_t& set) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
}

namespace {

void OnTerminate(int sig) {
    RestoreTerminalMode();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void Say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(TerminalFd(), text.data() + done, text.size() - done);
        if (put <= 0) _exit(4);
        done += static_cast<std::size_t>(put);
    }
}

void Install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
    sigaction(sig, &action, nullptr);
}

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

void ReadKeyStep() {
    const int key = ReadTerminalKey();
    if (key == kKeyInterrupted) {
        Say("[k INT " + std::to_string(g_interrupts) + "]\r\n");
    } else if (key == kKeyFailed) {
        Say("[k FAILED " + std::string(std::strerror(errno)) + "]\r\n");
        _exit(3);
    } else {
        Say("[k " + std::to_string(key) + "]\r\n");
    }
}

void ReadLineStep() {
    LineEditor editor;
    for (;;) {
        const LineReadStatus status = ReadTerminalLine(editor);
        if (status == LineReadStatus::Done) break;
        if (status == LineReadStatus::Failed) _exit(3);
        Say("[l INT]\r\n");
    }
    Say("[l " + Hex(std::string(LineEditorText(editor))) + "]\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    Install(SIGINT, OnInterrupt);
    Install(SIGTERM, OnTerminate);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);

    if (OpenTerminal() < 0) {
        std::perror("tty_echo: /dev/tty");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "raw") {
            if (!EnterRawMode()) return 2;
            Say("READY\r\n");
        } else if (step == "k") {
            ReadKeyStep();
        } else if (step == "l") {
            ReadLineStep();
        } else if (step == "wait") {
            Say("WAITING\r\n");
            int sig = 0;
            sigwait(&usr1, &sig);
        } else if (step == "restore") {
            RestoreTerminalMode();
        } else {
            return 2;
        }
    }
    CloseTerminal();
    std::printf("done\n");
    return 0;
}
