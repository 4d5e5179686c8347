/*
 * Runs programs as child processes under a controlled environment, and gives tests the fixtures
 * and expected texts to judge them by. Both launchers build the environment and pipes, fork, and
 * in the child place the standard descriptors, change folder, apply the ChildSetup and exec. One
 * launcher feeds input, collects output and waits in a single call. The other returns a
 * RunningProcess at once, whose descriptors, collected text and end status the waiting and
 * finishing functions then share. A child can be reaped only once, so whichever function reaps it
 * has to record the end for those called later.
 */
#include "process_run.h"

#include "state_home.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "pipeline/progress.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

// Inherited entries that will be set again are dropped first, because a duplicate name in an
// environment leaves it to the reader which value wins.
std::vector<std::string> ChildEnvironment(const std::string& lang, const std::vector<std::string>& extra) {
    auto named = [](const std::string& entry, const std::string& name) {
        // The "=" is part of the comparison, so a longer name does not match: "LANGUAGE=de" begins
        // with "LANGU", not "LANG=", and is kept.
        return entry.compare(0, name.size() + 1, name + "=") == 0;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // No child sees the real home's state folder (run journals): each gets one of its own.
        bool replaced = named(entry, "LANG") || named(entry, "LC_ALL") || named(entry, "LC_CTYPE") ||
                        named(entry, "XDG_STATE_HOME");
        // The name is what stands before the first "=": an extra "HOME=/x" removes the inherited
        // HOME entry.
        for (const std::string& x : extra) replaced = replaced || named(entry, x.substr(0, x.find('=')));
        if (!replaced) env.push_back(entry);
    }
    env.push_back("LANG=" + lang);
    const bool ownState = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return named(x, "XDG_STATE_HOME"); });
    if (!ownState) env.push_back("XDG_STATE_HOME=" + ChildStateHome());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

namespace {

// In the child, after its standard descriptors are in place and before the exec.
void ApplySetup(const ChildSetup& setup) {
    // A relative path is resolved in the child's working folder, since the launchers change folder
    // before this runs. Opening here, ahead of the limits and the change of user, also means that
    // neither of them affects the open. There is no O_CREAT, so the path must exist. Any failed
    // step of the setup ends the child with 125, which the test sees as its status.
    if (!setup.stdoutPath.empty()) {
        const int out = open(setup.stdoutPath.c_str(), O_WRONLY);
        if (out < 0 || dup2(out, 1) < 0) _exit(125);
        close(out);
    }
    // An ignored signal stays ignored across execve, whereas a handler would be reset to the
    // default.
    for (int sig : setup.ignoredSignals) signal(sig, SIG_IGN);
    if (setup.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                           static_cast<rlim_t>(setup.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (setup.openFileLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.openFileLimit),
                           static_cast<rlim_t>(setup.openFileLimit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    if (setup.unlimitedCore) {
        // Raising a hard limit needs privilege, so where the inherited hard limit is lower this
        // fails for an ordinary user. It has to come before the change of user below for the same
        // reason.
        const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(125);
    }
    if (setup.userId >= 0) {
        const auto id = static_cast<uid_t>(setup.userId);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The supplementary groups are emptied so that none of root's remain with the new
        // user.
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    // Descriptors 0 to 2 may be listed too, as they are already in place by now. Errors from close
    // are ignored, so a number that is not open does no harm.
    for (int fd : setup.closedDescriptors) close(fd);
    if (setup.gate.readFd >= 0) {
        // Only the test's own write end may keep the gate shut.
        close(setup.gate.writeFd);
        char byte;
        // No byte is sent through the gate: the read returns 0 once the last write end is closed.
        // Only an interrupting signal leads to another try; any other result lets the child go on.
        while (read(setup.gate.readFd, &byte, 1) < 0 && errno == EINTR) {
        }
        close(setup.gate.readFd);
    }
}

// The status the tests compare: the exit status, or 128 + the signal that ended it.
int EndStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// A child may end before it reads all of its input (as --help does); the write then fails
// with EPIPE, and SIGPIPE, which would end the test process, is held back and discarded.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // A SIGPIPE raised by write goes to the writing thread, so blocking it in this thread alone is
    // enough.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = write(fd, data, size);
    const int writeError = errno;
    if (n < 0 && writeError == EPIPE) {
        const timespec noWait{};
        // Takes the pending signal off without waiting. If it were still pending when the old mask
        // returns below, it would be delivered then.
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls since the write may have changed errno; the caller gets the value the write left.
    errno = writeError;
    return n;
}

// The pointers execve wants; they point into `env`, which must outlive them.
std::vector<char*> EnvironmentPointers(std::vector<std::string>& env) {
    std::vector<char*> pointers;
    for (std::string& entry : env) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildSetup OneFileAtATime() {
    ChildSetup setup;
    setup.openFileLimit = 64;
    return setup;
}

// Input is fed and both outputs are drained in one poll loop. Writing all the input first could
// deadlock: the child would block on a full output pipe while the test blocks on a full input
// pipe.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string* input, const ChildSetup& setup) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env = ChildEnvironment("C.UTF-8");
    std::vector<char*> envp = EnvironmentPointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal
        if (input != nullptr) {
            dup2(inPipe[0], 0);
        } else {
            const int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child's spare copies must go. With its own copy of inPipe[1] open, it would never
        // see the end of its standard input.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        ApplySetup(setup);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. As in a shell, 127 then stands for a program that could
        // not be started, and 126 above for a working folder that could not be entered.
        _exit(127);
    }
    // The test's copies of the write ends are closed so that the reads below can see the end of
    // each stream; otherwise the loop would never finish.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    std::string toWrite = input != nullptr ? *input : std::string();
    std::size_t written = 0;
    // An empty input string is closed at once, so the child reads end of file immediately. With a
    // null input the child has /dev/null, and this pipe is not used at all.
    if (toWrite.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // POLLOUT promises only some room, not room for everything. A blocking write of a large
        // input would sleep until the child had read it, and its output would go undrained
        // meanwhile.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    ProcessResult result;
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll skips negative descriptors and reports no events for them, so finished streams keep
        // their slot and the indexes stay fixed.
        pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0},
                         {inPipe[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents != 0 && inPipe[1] >= 0) {
            const ssize_t n =
                WriteWithoutSigpipe(inPipe[1], toWrite.data() + written, toWrite.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write, such as EPIPE when the child has ended or closed its input, stops
            // the feeding just as the last byte does. It is not an error of the run.
            if (n < 0 || written == toWrite.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not POLLIN alone: a closed pipe may report only POLLHUP,
            // and the read then returns 0 and ends the stream.
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Still open if both outputs ended before the child had taken all of its input.
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult RunTolvanex(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string* input, const ChildSetup& setup) {
    return RunProcess(TOLVANEX_BINARY, args, cwd, input, setup);
}

StartGate MakeStartGate() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return StartGate{ends[0], ends[1]};
}

// Setting both ends to -1 makes a second call harmless.
void OpenStartGate(StartGate& gate) {
    for (int* fd : {&gate.readFd, &gate.writeFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::string MakeTempDir() {
    // mkdtemp replaces the six X in place, so the string becomes the name of the new folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvanex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

void RemoveTree(const std::string& path) {
    // Read-only files and directories are made writable first, so nothing stays behind.
    std::error_code ec;
    // The error_code forms keep cleanup from throwing: if the folder is missing or a step fails,
    // the iterator becomes the end iterator and the loop stops.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only folders need this, because removing a file takes write permission on its folder,
        // not on the file. The mode is changed before the iterator steps into the folder. Symbolic
        // links are left out because chmod follows them and would change a target that may lie
        // outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so tests can compare the list only once it is
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this inserts nothing and sets the failbit of `s`, but str() still returns
    // the right, empty result.
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode) {
    {
        // The inner block closes the stream, and so flushes the bytes, before the mode changes and
        // the function returns.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Sets the mode exactly, whatever the umask, and also on a file that existed before.
    chmod(path.c_str(), mode);
}

// The standard fixes the sequence of mt19937, so a size and seed give the same bytes everywhere.
// One draw is used per byte, so a longer result with the same seed begins with the shorter one.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string TitleBoxBytes() {
    // Drawn here independently from the program: 13 lines of 77 columns.
    auto repeat = [](const char* glyph, int n) {
        // A glyph is a string and not a char because each box character takes three bytes in
        // UTF-8.
        std::string s;
        for (int i = 0; i < n; ++i) s += glyph;
        return s;
    };
    const char* cells[11][2] = {
        {"This program encrypts files in", "The ZOR Encryption Algorithm is"},
        {"place using the ZOR Encryption", "donated to the public domain."},
        {"Algorithm with block chaining", ""},
        {"using ciphertext feedback.", "tolvanex " TOLVANEX_VERSION " for Linux"},
        {"", ""},
        {"Each file is rewritten in place:", "Help: tolvanex --help"},
        {"same name, same length, no copy.", "Manual: man tolvanex"},
        {"", ""},
        {"Keys: typed, an ASCII key file,", "Run with four or more arguments"},
        {"or an internal key file.", "to work without questions."},
        {"", ""},
    };
    std::string box = "\u2554" + repeat("\u2550", 38) + "\u2566" + repeat("\u2550", 36) + "\u2557\r\n";
    for (auto& row : cells) {
        // Each cell is two spaces and the text, padded to its column: "using ciphertext feedback."
        // has 26 characters, so 28 with the indent and 10 spaces to reach 38. With three borders a
        // line is 1 + 38 + 1 + 36 + 1 = 77 columns. resize counts bytes and would cut a longer
        // text, so cells must be short and plain ASCII.
        std::string left = std::string("  ") + row[0];
        std::string right = std::string("  ") + row[1];
        left.resize(38, ' ');
        right.resize(36, ' ');
        box += "\u2551" + left + "\u2551" + right + "\u2551\r\n";
    }
    box += "\u255a" + repeat("\u2550", 38) + "\u2569" + repeat("\u2550", 36) + "\u255d\r\n";
    return box;
}

std::string UsageText() {
    // Written out here independently, as users and scripts read it.
    return "Optional command line syntax:\n"
           "TOLVANEX keyfile intkeyfile|NO E|D filespec [filespec] [filespec]\n"
           " keyfile is the name of an ASCII text file that contains the key as a list of\n"
           "  numbers 16 numbers between 0 and 255 ($FF) and the initialization vector as\n"
           "  16 more numbers, all separated by spaces.\n"
           " intkeyfile is a file to store the internal keys.  If this file exists, then\n"
           "  the key in it will be used, thus saving the few minutes it takes\n"
           "  to generate internal keys from an external key.  If the file does not exist,\n"
           "  it will be created unless NO is specified.\n"
           " E is to encrypt, D is to decrypt.\n"
           " filespec is a file specification that may include drive, path, & wildcards.\n";
}

std::string HelpOutput() {
    return UsageText() +
           "\n"
           "Options, before the key file:\n"
           " -q, --quiet      with four or more arguments, shows only skipped files, errors\n"
           "                  and the last line\n"
           " -n, --dry-run    prints what the run would do and writes nothing\n"
           " -r, --recursive  walks named folders\n"
           " --again          does once more what an earlier run's record would refuse\n"
           " --check [--key FILE] [--internal-key FILE] filespec [filespec] ...\n"
           "                  tells for each file what tolvanex made of it, writing nothing\n"
           " --               ends the options: a key file named -k is then -- -k\n"
           " -h, --help       shows this text\n"
           " -V, --version    shows the version\n";
}

RunningProcess StartTolvanex(const std::vector<std::string>& args, const std::string& cwd, bool openInput,
                             const ChildSetup& setup) {
    return StartProcess(TOLVANEX_BINARY, args, cwd, openInput, setup);
}

// Returns right after the fork, without waiting for the exec: a failed start shows only later, as
// status 126 or 127. Output stays in the pipes until one of the waiting functions reads it, so a
// child that writes more than a pipe holds blocks until then.
RunningProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, bool openInput, const ChildSetup& setup) {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
    if (openInput && pipe(inPipe) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env = ChildEnvironment("C.UTF-8");
    std::vector<char*> envp = EnvironmentPointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        // Besides detaching from the terminal, this makes the child the leader of a process group
        // whose number is its pid, which the kill(-p.pid, ...) calls below depend on.
        setsid();
        if (openInput) {
            dup2(inPipe[0], 0);
            close(inPipe[0]);
            // If the child kept this copy of the write end, closing inFd in the test would not
            // give it an end of file.
            close(inPipe[1]);
        } else {
            const int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        ApplySetup(setup);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    RunningProcess p;
    if (openInput) {
        close(inPipe[0]);
        p.inFd = inPipe[1];
    }
    p.pid = pid;
    p.outFd = outPipe[0];
    p.errFd = errPipe[0];
    return p;
}

namespace {

// Reads what is available within `ms` milliseconds; false when both streams have ended.
bool PumpOutput(RunningProcess& p, int ms) {
    pollfd fds[2] = {{p.outFd, POLLIN, 0}, {p.errFd, POLLIN, 0}};
    if (p.outFd < 0 && p.errFd < 0) return false;
    if (poll(fds, 2, ms) <= 0) return true;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // A reference into `p`, so that closing the stream here also marks it closed for later
        // calls.
        int& fd = i == 0 ? p.outFd : p.errFd;
        if (n <= 0) {
            close(fd);
            fd = -1;
        } else {
            (i == 0 ? p.out : p.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

}  // namespace

// Searches everything collected so far, so a text that an earlier call already read counts at
// once.
bool WaitForOutput(RunningProcess& p, const std::string& text, double seconds) {
    for (int waited = 0; waited < seconds * 1000; waited += 5) {
        if (p.out.find(text) != std::string::npos) return true;
        if (!PumpOutput(p, 5)) break;
    }
    // The last read may have brought the text just as the time ran out.
    return p.out.find(text) != std::string::npos;
}

bool WaitStoppedOrEnded(RunningProcess& p, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int raw = 0;
    while (std::chrono::steady_clock::now() < end) {
        // WUNTRACED also reports stops. Each stop is reported once, so a later call waits for a
        // new one.
        const pid_t got = waitpid(p.pid, &raw, WNOHANG | WUNTRACED);
        if (got == p.pid && WIFSTOPPED(raw)) return true;
        if (got == p.pid) {
            p.ended = true;
            p.status = EndStatus(raw);
            p.waitStatus = raw;
            return false;
        }
        // Once both streams have ended PumpOutput returns immediately; the sleep keeps this from
        // becoming a busy loop.
        if (!PumpOutput(p, 5)) usleep(5000);
    }
    kill(-p.pid, SIGKILL);  // the child leads its own process group (setsid)
    waitpid(p.pid, &raw, 0);
    // Marked as ended because the child is reaped: FinishProcess then returns the -1 without
    // waiting again. waitStatus stays -1, so EndedBySignal does not take this kill for the
    // program's own end.
    p.ended = true;
    p.status = -1;
    return false;
}

// Polls 4000 times, 5 ms apart, which makes the 20 s. Output is not read meanwhile, so the child
// must reach its stop without filling a pipe; WaitStoppedOrEnded does read.
bool WaitUntilStopped(const RunningProcess& p) {
    for (int waited = 0; waited < 20000; waited += 5) {
        int status = 0;
        const pid_t got = waitpid(p.pid, &status, WNOHANG | WUNTRACED);
        if (got == p.pid && WIFSTOPPED(status)) return true;
        if (got == p.pid) return false;  // it ended instead
        usleep(5000);
    }
    kill(-p.pid, SIGKILL);
    return false;
}

// The row comes from FormatProgressRow itself, not from a copy written out here as the title box
// is, so a comparison with it does not test the row's format independently.
std::string FinalRowLine(std::size_t length, bool decrypting) {
    std::string row;
    FormatProgressRow(row, static_cast<long long>(length), decrypting, true);
    return row + "\r\n";
}

int FinishProcess(RunningProcess& p) {
    // Closing the input first lets a child that is waiting to read see the end of file; otherwise
    // the wait below might never end.
    if (p.inFd >= 0) {
        close(p.inFd);
        p.inFd = -1;
    }
    // The 100 ms is only the length of one poll, not a limit: this goes on until both streams have
    // ended.
    while (PumpOutput(p, 100)) {
    }
    // The child was reaped earlier, so a second waitpid would fail and its status would be lost.
    if (p.ended) return p.status;
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.ended = true;
    p.status = EndStatus(status);
    p.waitStatus = status;
    return p.status;
}

int FinishProcessWithin(RunningProcess& p, double seconds) {
    if (p.inFd >= 0) {
        close(p.inFd);
        p.inFd = -1;
    }
    int status = 0;
    for (int waited = 0; waited < seconds * 1000; waited += 5) {
        if (!PumpOutput(p, 5)) usleep(5000);
        // `ended` is tested first so that a child already reaped by WaitStoppedOrEnded is not
        // waited for again.
        if (p.ended || waitpid(p.pid, &status, WNOHANG) == p.pid) {
            // The child may have left output in the pipes when it ended; this collects it before
            // returning.
            while (PumpOutput(p, 100)) {
            }
            if (!p.ended) {
                p.ended = true;
                p.status = EndStatus(status);
                p.waitStatus = status;
            }
            return p.status;
        }
    }
    kill(-p.pid, SIGKILL);  // the child leads its own process group (setsid)
    waitpid(p.pid, &status, 0);
    for (int* fd : {&p.outFd, &p.errFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    return -1;
}

// Looks at the raw status because the folded one is ambiguous: exit(130) and an end by SIGINT (2)
// both give 130. A waitStatus of -1 means no end was recorded.
bool EndedBySignal(const RunningProcess& p, int sig) {
    return p.ended && p.waitStatus != -1 && WIFSIGNALED(p.waitStatus) && WTERMSIG(p.waitStatus) == sig &&
           !WCOREDUMP(p.waitStatus);
}

// For example, "abc" and "abd" give 2, "ab" and "abc" also give 2 (the shorter length), and two
// empty strings give -1.
long long FirstDifference(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long long>(i);
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}
