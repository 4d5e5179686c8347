// Test helper: a shell's job control in small, for stops from outside. Runs the program
// named by its arguments as a job of its own in the foreground of the terminal and says
// "[job PID]". When the job stops it takes the terminal back, says "[stopped cooked]" or
// "[stopped raw]" (the mode the job left), puts back the mode the terminal had at the start,
// as a shell does, and reads a line; then (the line being "fg") it gives the terminal to the
// job again and continues it. Ends with the job's status: its exit status, or 128 + the
// signal that ended it.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Say(int tty, const std::string& text) {
    if (write(tty, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int tty = open("/dev/tty", O_RDWR);
    termios start{};
    if (tty < 0 || tcgetattr(tty, &start) != 0) return 2;
    // The terminal is handed over and taken back from the background.
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(tty, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        close(tty);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(tty, job);
    Say(tty, "[job " + std::to_string(job) + "]\r\n");
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) != job) return 3;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        tcsetpgrp(tty, getpgrp());
        termios left{};
        tcgetattr(tty, &left);
        tcsetattr(tty, TCSANOW, &start);
        Say(tty, (left.c_lflag & ICANON) != 0 ? "\r\n[stopped cooked]\r\n" : "\r\n[stopped raw]\r\n");
        char line[64];
        std::size_t got = 0;
        while (got < sizeof line) {
            const ssize_t n = read(tty, line + got, 1);
            if (n <= 0) return 3;
            if (line[got++] == '\n') break;
        }
        if (std::strncmp(line, "fg\n", 3) != 0) return 3;
        tcsetpgrp(tty, job);
        kill(-job, SIGCONT);
    }
}
