// OpenDataFile on every kind of file a search could have matched a moment before: only a
// writable regular file opens, nothing else is opened for real, and nothing blocks or leaks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "files/files.h"
#include "process_run.h"

namespace {

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

TEST(OpenDataFile, OpensOnlyAWritableRegularFile) {
    const std::string dir = MakeTempDir();
    WriteFileBytes(dir + "/regular", "abc");
    WriteFileBytes(dir + "/readonly", "abc", 0444);
    WriteFileBytes(dir + "/writeonly", "abc", 0200);
    ASSERT_EQ(symlink("regular", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir((dir + "/directory").c_str(), 0755), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/socket", dir.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string path;
        int err;
    };
    const Case cases[] = {
        {dir + "/regular", 0},
        // Its owner may write it; whether it may also be read is the system's matter.
        {dir + "/writeonly", geteuid() == 0 ? 0 : EACCES},
        {dir + "/readonly", EACCES},
        {dir + "/link", EACCES},
        {dir + "/dangling", EACCES},
        {dir + "/fifo", EACCES},  // must come back at once, not wait for a writer
        {dir + "/directory", EISDIR},
        {dir + "/socket", EACCES},
        {"/dev/null", EACCES},
        {dir + "/missing", ENOENT},
        {dir + "/nodir/file", ENOTDIR},
        {dir + "/regular/file", ENOTDIR},
    };
    const int before = OpenDescriptorCount();
    alarm(10);  // a blocking open would hang the test; this ends it instead
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OpenFile file;
        EXPECT_EQ(OpenDataFile(c.path, file), c.err);
        if (c.err != 0) {
            EXPECT_EQ(file.fd, -1);
            continue;
        }
        ASSERT_GE(file.fd, 0);
        struct stat st {};
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(SameFile(file, st.st_dev, st.st_ino));
        // Open for reading and writing, at the start.
        std::uint8_t bytes[3] = {'x', 'y', 'z'};
        int err = -1;
        EXPECT_EQ(WriteAt(file, bytes, 3, 0, err), 3u);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(FlushAndClose(file), 0);
        EXPECT_EQ(ReadFileBytes(c.path), "xyz");
    }
    alarm(0);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(ReadFileBytes(dir + "/readonly"), "abc");
    close(sock);
    RemoveTree(dir);
}

}  // namespace
