// Running the real binary in a temporary directory and looking at what it left behind.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// A pipe that children wait on just before their exec, so that children started one after
// another begin at the same moment: made by MakeStartGate, given to each child in its
// ChildSetup (of StartTolvanex: RunProcess would wait for a child that waits), and opened
// for all of them at once by OpenStartGate.
struct StartGate {
    int readFd = -1;
    int writeFd = -1;
};

// A closed gate (both ends close on exec, so that no program inherits it).
StartGate MakeStartGate();

// Lets every child waiting at `gate` go at once (the test's ends are closed: their reads see
// the end of the pipe). Children started with it later do not wait.
void OpenStartGate(StartGate& gate);

// What the child arranges just before it starts the program, the way a shell, nohup, cron
// or ulimit would have left it.
struct ChildSetup {
    std::vector<int> closedDescriptors;  // closed after standard input, output and error are set
    std::vector<int> ignoredSignals;     // set to SIG_IGN
    long long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes (soft and hard), when >= 0
    bool unlimitedCore = false;          // RLIMIT_CORE raised to unlimited
    long long openFileLimit = -1;        // RLIMIT_NOFILE (soft and hard), when >= 0
    int userId = -1;                     // runs as this user and group (needs root), when >= 0
    std::string stdoutPath;              // standard output opened on this path (for writing)
    StartGate gate;                      // waited at last, when open (readFd >= 0)
};

// A child under an open-file limit (ulimit -n 64) that lets a run hold one file at a time:
// every file it names is rewritten alone, never in a batch with others.
ChildSetup OneFileAtATime();

// The environment a child gets: the test's own, with the locale set to `lang` alone (LANG;
// LC_ALL and LC_CTYPE removed), so that what the program draws does not depend on where
// the tests run, with XDG_STATE_HOME set to ChildStateHome() (state_home.h: never the real
// home's, where run journals are kept) unless `extra` sets it, and with each "NAME=VALUE"
// of `extra` set. RunProcess and StartTolvanex start their children with
// ChildEnvironment("C.UTF-8").
std::vector<std::string> ChildEnvironment(const std::string& lang,
                                          const std::vector<std::string>& extra = {});

// The key file argument of a command-line run that loads its internal key file: the empty
// name, standard input, which such a run neither reads nor compares with the loaded keys
// (a named key file would be, and a missing one is warned of).
inline constexpr const char* kKeyFileNotRead = "";

// Runs `program` with `args` in directory `cwd`, standard input fed from `input` (or
// /dev/null when `input` is null), without a controlling terminal. Waits for the end.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string* input = nullptr,
                         const ChildSetup& setup = {});

// RunProcess on the tolvanex binary of this build.
ProcessResult RunTolvanex(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string* input = nullptr, const ChildSetup& setup = {});

// A fresh empty directory under the system's temporary directory, removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// The names in `dir`, sorted: to show that a run left no temporary file behind.
std::vector<std::string> DirectoryNames(const std::string& dir);

// Deterministic pseudo-random bytes for fixtures.
std::string RandomBytes(std::size_t size, unsigned seed);

// The bytes the console shows before the first message in command-line mode: the title box.
std::string TitleBoxBytes();

// The usage text as the dialogue shows it and refusals write it (lines ending in LF).
std::string UsageText();

// What --help writes: the usage text, a blank line and the options.
std::string HelpOutput();

// A started process whose output is read while it runs (for breaks mid-run).
struct RunningProcess {
    int pid = -1;
    int inFd = -1;  // the write end of standard input, when started with one kept open
    int outFd = -1;
    int errFd = -1;
    std::string out;
    std::string err;
    bool ended = false;  // waited for already (WaitStoppedOrEnded): `status` holds its end
    int status = -1;
    int waitStatus = -1;  // as waitpid gave it, once it ended
};

// True when the process ended by signal `sig` (not by a status of its own) and left no core.
bool EndedBySignal(const RunningProcess& process, int sig);

// Standard input is /dev/null, or with `openInput` a pipe that stays open (RunningProcess::inFd)
// so that a read from it waits.
RunningProcess StartTolvanex(const std::vector<std::string>& args, const std::string& cwd,
                             bool openInput = false, const ChildSetup& setup = {});

// StartTolvanex for any program (a shell that sets a limit and then runs tolvanex, say).
RunningProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, bool openInput = false, const ChildSetup& setup = {});

// Waits until the process has stopped itself (the fault shim's "stop"); false, with the
// process group killed, when it ended instead or 20 s passed.
bool WaitUntilStopped(const RunningProcess& process);

// Reads output until the process has stopped (SIGSTOP, as the fault shim's "stop" does) or
// ended, for at most `seconds`. True when it stopped. False when it ended (`ended` set, and
// its status kept for FinishProcess) or when the time ran out (its process group killed,
// and its status -1).
bool WaitStoppedOrEnded(RunningProcess& process, double seconds);

// The count row that a log shows for a file of `length` bytes, once, with its line end.
std::string FinalRowLine(std::size_t length, bool decrypting = false);

// Reads output until `text` has appeared in standard output or `seconds` have passed.
bool WaitForOutput(RunningProcess& process, const std::string& text, double seconds);

// Reads all remaining output and waits for the end; returns the exit status (or 128 +
// signal).
int FinishProcess(RunningProcess& process);

// FinishProcess, but for at most `seconds`: a process still running then is killed with its
// whole process group, and the result is -1.
int FinishProcessWithin(RunningProcess& process, double seconds);

// The offset of the first byte where `a` and `b` differ (the shorter length if one is a
// prefix of the other), or -1 when they are equal. Big buffers are compared with this, so
// that a failure prints one number instead of a diff of megabytes.
long long FirstDifference(const std::string& a, const std::string& b);
