// What a run must never rewrite, and what it must not be tricked into: its own log, a file
// another program has locked, a directory swapped while its matches are worked through,
// and names that are not regular files. Every file's bytes are checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "pipeline/progress.h"
#include "process_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

class DataSafety : public KeyedDirTest {
  protected:
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        KeyedDirTest::TearDown();
    }

    std::string mounted;  // a tmpfs the test mounted, unmounted at the end
};

// Runs the program in `cwd` with standard output and standard error written to the files
// `outPath` and `errPath` (created or emptied, as a shell's ">" does), in a process group of
// its own that is killed whole after `seconds`. Returns the status, or -1 after a timeout.
int RunIntoFiles(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath,
                 const std::string& errPath, int seconds) {
    const std::string stateHome = ChildStateHome();  // never the real home's run journals
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        const int nul = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (nul < 0 || out < 0 || err < 0) _exit(126);
        dup2(nul, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(TOLVANEX_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TOLVANEX_BINARY, argv.data());
        _exit(127);
    }
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A log that standard output or standard error is sent to, in the folder a wildcard
// matches: it is skipped, so the run neither rewrites its own words nor reads a file that
// grows as it is read (on a small file system of its own, and with a time limit, should it
// ever try).
TEST_F(DataSafety, TheRunsOwnOutputFilesAreSkipped) {
    const std::string mnt = Path("mnt");
    mkdir(mnt.c_str(), 0755);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = mnt;
    const std::string plain = RandomBytes(100000, 8);
    struct Case {
        const char* out;  // where standard output goes, from the mounted folder
        const char* err;  // and standard error
        const char* log;  // the one of them inside it
    };
    for (const Case& c :
         {Case{"run.log", "../err.txt", "run.log"}, Case{"../out.txt", "err.log", "err.log"}}) {
        SCOPED_TRACE(c.log);
        for (const char* name : {"a.dat", "run.log", "err.log"}) unlink((mnt + "/" + name).c_str());
        WriteFileBytes(mnt + "/a.dat", plain);
        const int status = RunIntoFiles({kKeyFileNotRead, "../keys.bin", "E", "*"}, mnt, mnt + "/" + c.out,
                                        mnt + "/" + c.err, 30);
        EXPECT_EQ(status, 1);
        const std::string why = std::string(c.log) + ": it receives the output of this run";
        EXPECT_EQ(FirstDifference(ReadFileBytes(mnt + "/" + c.out),
                                  Loaded("../keys.bin") + "Encrypting a.dat\r\n" + Rows(plain.size()) +
                                      "Skipping " + why + ".\r\nDone.\r\n"),
                  -1);
        EXPECT_EQ(ReadFileBytes(mnt + "/" + c.err), "tolvanex: skipped " + why + "\n");
        EXPECT_EQ(ReadFileBytes(mnt + "/a.dat"), Encrypted(plain));
    }
}

// A file another program holds a lock on is skipped with a line, and the rest goes on; a
// file being rewritten is locked, so that a second run would skip it in turn.
TEST_F(DataSafety, ALockedFileIsSkippedAndAFileInHandIsLocked) {
    const std::string a = RandomBytes(5000, 1), b = RandomBytes(300, 2);
    WriteFileBytes(Path("a.dat"), a);
    WriteFileBytes(Path("b.dat"), b);
    const int held = open(Path("a.dat").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ProcessResult r = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir);
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Loaded("keys.bin") + "Skipping a.dat: another program holds a lock on it.\r\n" +
                         "Encrypting b.dat\r\n" + Rows(b.size()) + "Done.\r\n");
    EXPECT_EQ(r.err, "tolvanex: skipped a.dat: another program holds a lock on it\n");
    EXPECT_EQ(ReadFileBytes(Path("a.dat")), a);
    EXPECT_EQ(ReadFileBytes(Path("b.dat")), Encrypted(b));

    // While the run is held up writing the rows of a big file (the test does not read them
    // yet), the file is locked.
    const std::string big = RandomBytes(std::size_t{1} << 20, 3);
    WriteFileBytes(Path("big.dat"), big);
    RunningProcess p = StartTolvanex({kKeyFileNotRead, "keys.bin", "E", "big.dat"}, dir);
    ASSERT_TRUE(WaitForOutput(p, "Encrypting big.dat\r\n", 20));
    const int probe = open(Path("big.dat").c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(FinishProcess(p), 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);  // let go at the end
    close(probe);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("big.dat")), Encrypted(big)), -1);
}

// The directory of a wildcard is swapped for a link to another one after its listing,
// while its first match is rewritten: the run goes on in the directory it listed, and the
// other one, never named, stays as it was. The program stops itself at the first write of
// its first match, and the swap is made then.
TEST_F(DataSafety, ADirectorySwappedMidRunLeadsNowhere) {
    mkdir(Path("dir").c_str(), 0755);
    mkdir(Path("other").c_str(), 0755);
    const std::string a = RandomBytes(std::size_t{1} << 20, 4);
    const std::string b = RandomBytes(777, 5), otherB = RandomBytes(777, 6), otherC = RandomBytes(50, 7);
    WriteFileBytes(Path("dir/a"), a);
    WriteFileBytes(Path("dir/b"), b);
    WriteFileBytes(Path("other/b"), otherB);
    WriteFileBytes(Path("other/c"), otherC);
    RunningProcess p =
        StartTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "dir/*"}, dir, "pwrite:1:stop", "a");
    ASSERT_TRUE(WaitUntilStopped(p));
    ASSERT_EQ(rename(Path("dir").c_str(), Path("listed").c_str()), 0);
    ASSERT_EQ(symlink("other", Path("dir").c_str()), 0);
    kill(p.pid, SIGCONT);
    EXPECT_EQ(FinishProcess(p), 0) << p.err;
    EXPECT_EQ(FirstDifference(p.out, Loaded("keys.bin") + "Encrypting dir/a\r\n" + Rows(a.size()) +
                                         "Encrypting dir/b\r\n" + Rows(b.size()) + "Done.\r\n"),
              -1);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("listed/a")), Encrypted(a)), -1);
    EXPECT_EQ(ReadFileBytes(Path("listed/b")), Encrypted(b));
    EXPECT_EQ(ReadFileBytes(Path("other/b")), otherB);
    EXPECT_EQ(ReadFileBytes(Path("other/c")), otherC);
}

// A name typed without wildcards that is not a regular file: a line says what it is, the
// rest is processed, and the run ends short of its request. Through a wildcard the same
// entries are passed over silently.
TEST_F(DataSafety, NamedEntriesThatAreNotRegularFilesAreSkippedWithALine) {
    const std::string target = "the link points here";
    WriteFileBytes(Path("target.txt"), target);
    ASSERT_EQ(symlink("target.txt", Path("link.txt").c_str()), 0);
    ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("sock").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        const char* name;
        const char* what;
    };
    std::vector<Case> cases = {{"link.txt", "a symbolic link"},
                               {"adir", "a directory"},
                               {"adir/", "a directory"},
                               {"fifo", "a FIFO"},
                               {"sock", "a socket"}};
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({"null", "a device"});
    const std::string plain = RandomBytes(40, 9);
    WriteFileBytes(Path("plain.txt"), plain);

    std::vector<std::string> args{kKeyFileNotRead, "keys.bin", "E"};
    std::string out = Loaded("keys.bin"), err;
    for (const Case& c : cases) {
        args.emplace_back(c.name);
        out += "Skipping " + std::string(c.name) + ": it is " + c.what + ".\r\n";
        err += "tolvanex: skipped " + std::string(c.name) + ": it is " + c.what + "\n";
    }
    args.emplace_back("plain.txt");
    const ProcessResult r = RunTolvanex(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out + "Encrypting plain.txt\r\n" + Rows(plain.size()) + "Done.\r\n");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(ReadFileBytes(Path("target.txt")), target);
    EXPECT_EQ(ReadFileBytes(Path("plain.txt")), Encrypted(plain));

    // Alone, such a name is still no "No matching files found.".
    const ProcessResult alone = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "link.txt"}, dir);
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, Loaded("keys.bin") + "Skipping link.txt: it is a symbolic link.\r\nDone.\r\n");
    const ProcessResult wild = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "link.tx?", "fif?"}, dir);
    EXPECT_EQ(wild.out, Loaded("keys.bin") + "No matching files found.\r\nDone.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("target.txt")), target);
    close(sock);
}

// A wildcard passes over links, devices, FIFOs and sockets (not directories); the end of
// the run counts each kind, every entry once however many file specs matched it, and the
// status stays what it was. A folder of links alone rewrites nothing, and says why.
TEST_F(DataSafety, WhatAWildcardPassedOverIsCounted) {
    mkdir(Path("d").c_str(), 0755);
    const std::string plain = RandomBytes(30, 4);
    WriteFileBytes(Path("d/plain.dat"), plain);
    for (const char* link : {"d/l1.dat", "d/l2.dat", "d/l3.dat"})
        ASSERT_EQ(symlink("plain.dat", Path(link).c_str()), 0);
    ASSERT_EQ(mkfifo(Path("d/fifo.dat").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(Path("d/sub.dat").c_str(), 0755), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("d/sock.dat").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string devices;
    if (mknod(Path("d/null.dat").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) devices = ", 1 device";
    const std::string rewritten = "Encrypting d/plain.dat\r\n" + Rows(plain.size());

    struct Case {
        std::vector<std::string> specs;
        int status;
        std::string out;  // after the loaded internal key file
        std::string err;
    };
    const std::string counts =
        "tolvanex: warning: left alone: 3 symbolic links" + devices + ", 1 FIFO, 1 socket\n";
    const Case cases[] = {
        {{"d/*.dat"}, 0, rewritten + "Done.\r\n", counts},
        {{"d/*.dat", "d/l?.dat"},
         1,
         rewritten + "Done.\r\n",
         "tolvanex: no file matches \"d/l?.dat\"\n" + counts},
        {{"d/l*"},
         1,
         "No matching files found.\r\nDone.\r\n",
         "tolvanex: no file matches \"d/l*\"\ntolvanex: warning: left alone: 3 symbolic links\n"},
        {{"d/p*"}, 0, rewritten + "Done.\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specs.front());
        WriteFileBytes(Path("d/plain.dat"), plain);
        std::vector<std::string> args{kKeyFileNotRead, "keys.bin", "E"};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, Loaded("keys.bin") + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFileBytes(Path("d/plain.dat")),
                  c.out == rewritten + "Done.\r\n" ? Encrypted(plain) : plain);
        struct stat st {};
        EXPECT_TRUE(lstat(Path("d/l1.dat").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
    close(sock);
}

// "?" stands for one character of a UTF-8 name, however many bytes it takes; a byte that
// is not part of a valid sequence is a character of its own.
TEST_F(DataSafety, AQuestionMarkMatchesOneCharacter) {
    const std::vector<std::pair<std::string, bool>> files = {{"caf\xC3\xA9.txt", true},
                                                             {"caf\xFF.txt", true},
                                                             {"cafe.txt", true},
                                                             {"caf\xC3\xA9s.txt", false},
                                                             {"caf.txt", false}};
    for (const auto& [name, matches] : files) WriteFileBytes(Path(name), name);
    const ProcessResult r = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "caf?.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = Loaded("keys.bin");
    for (const char* name : {"cafe.txt", "caf\xC3\xA9.txt", "caf\xFF.txt"})  // in byte order
        out += "Encrypting " + std::string(name) + "\r\n" + Rows(std::strlen(name));
    EXPECT_EQ(r.out, out + "Done.\r\n");
    for (const auto& [name, matches] : files)
        EXPECT_EQ(ReadFileBytes(Path(name)), matches ? Encrypted(name) : name) << name;
}

}  // namespace
