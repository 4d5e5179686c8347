// Real file-system failures on a small tmpfs that the test mounts (needs root; skipped
// where mounting is not allowed): a full disk and a read-only file system. Saving the
// internal key file on a full disk is covered with the key file tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "expected_cipher.h"
#include "pipeline/progress.h"
#include "process_run.h"

namespace {

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = MakeTempDir();
        tables = RandomBytes(40960, 13);
        WriteFileBytes(dir + "/keys.bin", tables);
        mkdir(Mnt().c_str(), 0755);
        if (mount("tmpfs", Mnt().c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(Mnt().c_str(), MNT_DETACH);
        RemoveTree(dir);
    }
    std::string Mnt() const { return dir + "/mnt"; }
    std::string Encrypted(const std::string& plain) const {
        return CryptWhole(tables, DefaultVector(), plain, false);
    }
    static std::string Rows(std::size_t length) { return FinalRowLine(length); }
    // Fills the file system and then frees exactly `spare` bytes.
    void FillLeaving(off_t spare) const {
        const int fd = open((Mnt() + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(65536, 'F');
        off_t size = 0;
        for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_GE(size, spare);
        ASSERT_EQ(ftruncate(fd, size - spare), 0);
        close(fd);
    }

    std::string dir;
    std::string tables;
    bool mounted = false;
};

// Rewriting written bytes in place needs no new space; filling the holes of a sparse file
// does. Its space is reserved before its first byte changes: with too little room the file
// stays as it was and the run ends with the report; with enough, it is rewritten whole.
TEST_F(FullDisk, ASparseFileIsReservedBeforeItIsRewritten) {
    const std::string r = RandomBytes(65536, 1);
    const std::string t = RandomBytes(16384, 3);
    const std::string s(262144, '\0');
    struct Case {
        off_t spare;  // free bytes left on the file system
        bool fits;    // the holes of s.dat fit into them
    };
    for (const Case& c : {Case{65536, false}, Case{262144 + 16384, true}}) {
        SCOPED_TRACE(c.spare);
        for (const char* name : {"/r.dat", "/s.dat", "/t.dat", "/filler"}) unlink((Mnt() + name).c_str());
        WriteFileBytes(Mnt() + "/r.dat", r);
        WriteFileBytes(Mnt() + "/t.dat", t);
        const int sparse = open((Mnt() + "/s.dat").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(sparse, static_cast<off_t>(s.size())), 0);
        close(sparse);
        FillLeaving(c.spare);

        const ProcessResult p = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "mnt/*.dat"}, dir);
        EXPECT_EQ(ReadFileBytes(Mnt() + "/r.dat"), Encrypted(r));
        if (c.fits) {
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.err, "");
            EXPECT_EQ(FirstDifference(ReadFileBytes(Mnt() + "/s.dat"), Encrypted(s)), -1);
            EXPECT_EQ(ReadFileBytes(Mnt() + "/t.dat"), Encrypted(t));
            continue;
        }
        EXPECT_EQ(p.status, 101);
        const std::string end =
            "Encrypting mnt/r.dat\r\n" + Rows(r.size()) + "Runtime error 101 at 0002:000A.\r\n";
        ASSERT_GE(p.out.size(), end.size());
        EXPECT_EQ(FirstDifference(p.out.substr(p.out.size() - end.size()), end), -1);
        EXPECT_EQ(p.err, "tolvanex: mnt/s.dat: No space left on device\n");
        EXPECT_EQ(FirstDifference(ReadFileBytes(Mnt() + "/s.dat"), s), -1);
        EXPECT_EQ(ReadFileBytes(Mnt() + "/t.dat"), t);
    }
}

TEST_F(FullDisk, ReadOnlyFileSystemRefusesTheOpen) {
    WriteFileBytes(Mnt() + "/a.dat", "on a read-only mount");
    ASSERT_EQ(mount("tmpfs", Mnt().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const ProcessResult p = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "mnt/*.dat"}, dir);
    EXPECT_EQ(p.status, 150);
    EXPECT_EQ(p.out,
              TitleBoxBytes() + "Internal keys read in from keys.bin\r\nRuntime error 150 at 0002:0001.\r\n");
    EXPECT_EQ(p.err, "tolvanex: mnt/a.dat: Read-only file system\n");
    EXPECT_EQ(ReadFileBytes(Mnt() + "/a.dat"), "on a read-only mount");
}

}  // namespace
