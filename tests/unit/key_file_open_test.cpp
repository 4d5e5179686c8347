// Opening and creating the internal key file on every kind of file a user could name: only
// a regular file is used, nothing else is opened for real or blocks, nothing else changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "process_run.h"

namespace {

constexpr int kBlocked = -1;

// The errno that `open` returns, found in a child process so that a call that blocks ends
// the child (kBlocked) instead of the test.
int InChild(int (*open)(const std::string&, OpenFile&), const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(3);
        OpenFile file;
        const int err = open(path, file);
        if (err == 0 && file.fd < 0) _exit(200);
        _exit(err);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kBlocked;
}

struct Kinds {
    std::string dir = MakeTempDir();
    Kinds() {
        WriteFileBytes(dir + "/regular", "old bytes", 0644);
        WriteFileBytes(dir + "/readonly", "old bytes", 0444);
        EXPECT_EQ(symlink("regular", (dir + "/link").c_str()), 0);
        mkfifo((dir + "/fifo").c_str(), 0666);
        mkdir((dir + "/directory").c_str(), 0755);
    }
    ~Kinds() { RemoveTree(dir); }
};

TEST(InternalKeyFileOpen, OnlyARegularWritableFileOpens) {
    const Kinds k;
    struct Case {
        std::string path;
        int err;
    };
    for (const Case& c : {Case{k.dir + "/regular", 0}, Case{k.dir + "/link", 0},  // a named link is followed
                          Case{k.dir + "/readonly", EACCES}, Case{k.dir + "/fifo", EACCES},
                          Case{k.dir + "/directory", EISDIR}, Case{"/dev/null", EACCES},
                          Case{k.dir + "/missing", ENOENT}}) {
        EXPECT_EQ(InChild(OpenInternalKeyFile, c.path), c.err) << c.path;
    }
}

TEST(InternalKeyFileCreate, RefusesSpecialFilesWithoutTouchingThem) {
    const Kinds k;
    struct Case {
        std::string path;
        int err;
    };
    for (const Case& c : {Case{k.dir + "/readonly", EACCES}, Case{k.dir + "/fifo", EACCES},
                          Case{k.dir + "/directory", EISDIR}, Case{"/dev/null", EACCES},
                          Case{k.dir + "/nodir/new", ENOTDIR}}) {
        EXPECT_EQ(InChild(CreateKeyFile, c.path), c.err) << c.path;
    }
    EXPECT_EQ(ReadFileBytes(k.dir + "/readonly"), "old bytes");
    struct stat st {};
    ASSERT_EQ(stat((k.dir + "/readonly").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(InternalKeyFileCreate, CreatesOrTruncatesWithOwnerOnlyAccess) {
    const Kinds k;
    for (const std::string name : {"/new", "/regular", "/link"}) {
        OpenFile file;
        ASSERT_EQ(CreateKeyFile(k.dir + name, file), 0) << name;
        const std::uint8_t bytes[2] = {1, 2};
        int err = -1;
        EXPECT_EQ(WriteAt(file, bytes, 2, kAtPosition, err), 2u);
        EXPECT_EQ(FlushAndClose(file), 0);
        EXPECT_EQ(ReadFileBytes(k.dir + name), std::string("\x01\x02", 2)) << name;
        struct stat st {};
        ASSERT_EQ(stat((k.dir + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

}  // namespace
