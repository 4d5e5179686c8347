// Opening and saving key files on every kind of file a user could name: only a regular
// file is used, nothing else is opened for real or blocks, nothing else changes, and a save
// puts a whole file in place or leaves the name as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/key_file_save.h"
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
        chmod((dir + "/fifo").c_str(), 0644);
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
    for (const Case& c :
         {Case{k.dir + "/regular", 0}, Case{k.dir + "/link", 0},  // a named link is followed
          Case{k.dir + "/readonly", EACCES}, Case{k.dir + "/fifo", EACCES},
          Case{k.dir + "/directory", EISDIR}, Case{"/dev/null", EACCES}, Case{k.dir + "/missing", ENOENT}}) {
        EXPECT_EQ(InChild(OpenInternalKeyFile, c.path), c.err) << c.path;
    }
}

// A FIFO opens too, without waiting for a writer, and stays non-blocking: its reads wait
// for input first, where a break ends the wait.
TEST(TextKeyFileOpen, ARegularFileOrAFifoOpensWithoutWaiting) {
    const Kinds k;
    struct Case {
        std::string path;
        int err;
        const char* reason;  // OpenFailureReason for a failing open
        bool pipe;
    };
    for (const Case& c : {Case{k.dir + "/regular", 0, "", false}, Case{k.dir + "/link", 0, "", false},
                          Case{k.dir + "/readonly", 0, "", false},  // reading needs no write access
                          Case{k.dir + "/fifo", 0, "", true},
                          Case{k.dir + "/directory", EISDIR, "not a regular file (a directory)", false},
                          Case{"/dev/zero", EACCES, "not a regular file (a device)", false},
                          Case{k.dir + "/missing", ENOENT, "No such file or directory", false}}) {
        EXPECT_EQ(InChild(OpenTextFile, c.path), c.err) << c.path;
        if (c.err != 0) {
            EXPECT_EQ(OpenFailureReason(c.path, c.err), c.reason) << c.path;
            continue;
        }
        OpenFile file;
        ASSERT_EQ(OpenTextFile(c.path, file), 0);
        EXPECT_EQ((fcntl(file.fd, F_GETFL) & O_NONBLOCK) != 0, c.pipe) << c.path;
        EXPECT_EQ(IsPipe(file), c.pipe) << c.path;
        EXPECT_EQ(AccessBeyondOwner(file), kReadableByOthers);  // the fixtures are 0644 and 0444
        CloseFile(file);
    }
}

TEST(TextKeyFileOpen, AccessByOthersIsToldForEachMode) {
    const Kinds k;
    for (const auto& [mode, access] :
         {std::pair{0600u, 0}, std::pair{0400u, 0}, std::pair{0640u, kReadableByOthers},
          std::pair{0604u, kReadableByOthers}, std::pair{0620u, kWritableByOthers},
          std::pair{0602u, kWritableByOthers}, std::pair{0666u, kReadableByOthers | kWritableByOthers}}) {
        chmod((k.dir + "/regular").c_str(), mode);
        OpenFile file;
        ASSERT_EQ(OpenTextFile(k.dir + "/regular", file), 0);
        EXPECT_EQ(AccessBeyondOwner(file), access) << std::oct << mode;
        CloseFile(file);
    }
}

int BeginInChild(const std::string& path, bool mayReplace) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(3);
        KeyFileSave save;
        const int err = BeginKeyFileSave(path, mayReplace, save);
        AbandonKeyFileSave(save);
        _exit(err);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kBlocked;
}

TEST(KeyFileSaveStart, RefusesWhatMayNotBeReplacedWithoutTouchingIt) {
    const Kinds k;
    const std::vector<std::string> before = DirectoryNames(k.dir);
    struct Case {
        std::string path;
        bool mayReplace;
        int err;
    };
    for (const Case& c : {Case{k.dir + "/readonly", true, EACCES}, Case{k.dir + "/fifo", true, EACCES},
                          Case{k.dir + "/directory", true, EISDIR}, Case{"/dev/null", true, EACCES},
                          Case{k.dir + "/nodir/new", true, ENOTDIR}, Case{k.dir + "/regular", false, EEXIST},
                          Case{k.dir + "/link", false, EEXIST}, Case{k.dir + "/fifo", false, EEXIST}}) {
        EXPECT_EQ(BeginInChild(c.path, c.mayReplace), c.err) << c.path;
    }
    EXPECT_EQ(DirectoryNames(k.dir), before);
    EXPECT_EQ(ReadFileBytes(k.dir + "/readonly"), "old bytes");
    EXPECT_EQ(ReadFileBytes(k.dir + "/regular"), "old bytes");
    struct stat st {};
    ASSERT_EQ(stat((k.dir + "/readonly").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(KeyFileSaveCommit, PutsTheWholeFileInPlaceWithOwnerOnlyAccess) {
    const Kinds k;
    const std::vector<std::string> before = DirectoryNames(k.dir);
    for (const auto& [name, mayReplace] :
         {std::pair{"/new", false}, std::pair{"/regular", true}, std::pair{"/link", true}}) {
        KeyFileSave save;
        ASSERT_EQ(BeginKeyFileSave(k.dir + name, mayReplace, save), 0) << name;
        EXPECT_EQ(ReadFileBytes(k.dir + "/regular"), "old bytes");  // nothing changes before the commit
        const std::uint8_t bytes[2] = {1, 2};
        int err = -1;
        EXPECT_EQ(WriteAt(save.file, bytes, 2, kAtPosition, err), 2u);
        EXPECT_EQ(CommitKeyFileSave(save), 0);
        EXPECT_EQ(ReadFileBytes(k.dir + name), std::string("\x01\x02", 2)) << name;
        struct stat st {};
        ASSERT_EQ(stat((k.dir + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        WriteFileBytes(k.dir + "/regular", "old bytes", 0644);
    }
    // A link keeps leading to the file it named; that file got the new bytes.
    struct stat st {};
    ASSERT_EQ(lstat((k.dir + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::vector<std::string> after = before;
    after.push_back("new");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(DirectoryNames(k.dir), after);
}

TEST(KeyFileSaveCommit, AFailedOrRacedSaveLeavesTheNameAsItWas) {
    const Kinds k;
    const std::vector<std::string> before = DirectoryNames(k.dir);
    {
        // Abandoned after a part was written: the old file stays whole.
        KeyFileSave save;
        ASSERT_EQ(BeginKeyFileSave(k.dir + "/regular", true, save), 0);
        const std::uint8_t bytes[1] = {9};
        int err = -1;
        WriteAt(save.file, bytes, 1, kAtPosition, err);
        AbandonKeyFileSave(save);
        AbandonKeyFileSave(save);
    }
    EXPECT_EQ(ReadFileBytes(k.dir + "/regular"), "old bytes");
    EXPECT_EQ(DirectoryNames(k.dir), before);
    {
        // A file that appears at a new name while it is saved is not replaced.
        KeyFileSave save;
        ASSERT_EQ(BeginKeyFileSave(k.dir + "/late", false, save), 0);
        WriteFileBytes(k.dir + "/late", "came first", 0644);
        EXPECT_EQ(CommitKeyFileSave(save), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(k.dir + "/late"), "came first");
    std::vector<std::string> after = before;
    after.push_back("late");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(DirectoryNames(k.dir), after);
}

TEST(KeyFileNames, LookAtNameSeesWhatStandsThere) {
    const Kinds k;
    ASSERT_EQ(symlink("nowhere", (k.dir + "/dangling").c_str()), 0);
    struct Case {
        std::string name;
        bool exists, regular, ownerMayWrite;
    };
    for (const Case& c :
         {Case{k.dir + "/regular", true, true, true}, Case{k.dir + "/link", true, true, true},
          Case{k.dir + "/readonly", true, true, false}, Case{k.dir + "/fifo", true, false, true},
          Case{k.dir + "/directory", true, false, true}, Case{k.dir + "/dangling", true, false, false},
          Case{k.dir + "/missing", false, false, false}}) {
        const NameInfo at = LookAtName(c.name);
        EXPECT_EQ(at.exists, c.exists) << c.name;
        EXPECT_EQ(at.regular, c.regular) << c.name;
        EXPECT_EQ(at.ownerMayWrite, c.ownerMayWrite) << c.name;
    }
    const NameInfo a = LookAtName(k.dir + "/regular");
    const NameInfo b = LookAtName(k.dir + "/link");
    EXPECT_TRUE(a.device == b.device && a.inode == b.inode);
}

}  // namespace
