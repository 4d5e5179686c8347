// Encryption on a copy-on-write file system that the test makes (btrfs in an image on a
// tmpfs it mounts; needs root, mkfs.btrfs and loop devices, skipped where any is missing):
// the warning that old plaintext may stay, and the free space a rewrite there needs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "expected_cipher.h"
#include "process_run.h"

namespace {

class CopyOnWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (access("/usr/sbin/mkfs.btrfs", X_OK) != 0 && access("/sbin/mkfs.btrfs", X_OK) != 0)
            GTEST_SKIP() << "mkfs.btrfs is not installed";
        dir = MakeTempDir();
        tables = RandomBytes(40960, 17);
        WriteFileBytes(dir + "/keys.bin", tables);
        const std::string back = dir + "/back";
        mkdir(back.c_str(), 0700);
        mkdir(Mnt().c_str(), 0755);
        if (mount("tmpfs", back.c_str(), "tmpfs", 0, "size=320m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        backMounted = true;
        const std::string make =
            "truncate -s 256m back/fs.img && PATH=$PATH:/usr/sbin:/sbin mkfs.btrfs -q -f "
            "-m single -d single back/fs.img >/dev/null 2>&1 && mount -o loop back/fs.img mnt";
        if (RunProcess("/bin/sh", {"-c", make}, dir).status != 0)
            GTEST_SKIP() << "cannot make and mount a btrfs image here (loop devices?)";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(Mnt().c_str(), MNT_DETACH);
        if (backMounted) umount2((dir + "/back").c_str(), MNT_DETACH);
        if (!dir.empty()) RemoveTree(dir);
    }
    std::string Mnt() const { return dir + "/mnt"; }
    std::string Encrypted(const std::string& plain) const {
        return CryptWhole(tables, DefaultVector(), plain, false);
    }
    std::int64_t FreeBytes() const {
        struct statvfs vfs {};
        if (statvfs(Mnt().c_str(), &vfs) != 0) return -1;
        return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    }
    // Fills the file system until about `spare` bytes are left free.
    void FillLeaving(std::int64_t spare) const {
        sync();
        struct statvfs vfs {};
        ASSERT_EQ(statvfs(Mnt().c_str(), &vfs), 0);
        std::int64_t left =
            static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize) - spare;
        std::ofstream filler(Mnt() + "/filler", std::ios::binary);
        const std::string block(1 << 20, 'F');
        for (; left > 0 && filler; left -= static_cast<std::int64_t>(block.size()))
            filler.write(block.data(),
                         static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
        filler.close();
        sync();
    }

    std::string dir;
    std::string tables;
    bool backMounted = false;
    bool mounted = false;
};

TEST_F(CopyOnWrite, EncryptingSaysOnceThatOldPlaintextMayStayDecryptingNever) {
    // A file rewritten in memory with others, and one streamed through a buffer.
    const std::string small = RandomBytes(4000, 1);
    const std::string larger = RandomBytes(600000, 2);
    WriteFileBytes(Mnt() + "/a.dat", small);
    WriteFileBytes(Mnt() + "/b.dat", larger);
    // A copy that shares b.dat's blocks keeps them as they were.
    ASSERT_EQ(RunProcess("/bin/cp", {"--reflink=always", "mnt/b.dat", "mnt/copy"}, dir).status, 0);
    const ProcessResult e = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "mnt/*.dat"}, dir);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err,
              "tolvanex: warning: mnt/a.dat is on btrfs, which writes every change to new blocks: the "
              "old plaintext may stay on the disk, and in its snapshots, until the file system reuses "
              "them\n");
    EXPECT_EQ(ReadFileBytes(Mnt() + "/a.dat"), Encrypted(small));
    EXPECT_EQ(ReadFileBytes(Mnt() + "/b.dat"), Encrypted(larger));
    EXPECT_EQ(ReadFileBytes(Mnt() + "/copy"), larger);
    const ProcessResult d = RunTolvanex({kKeyFileNotRead, "keys.bin", "D", "mnt/b.dat", "mnt/a.dat"}, dir);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(ReadFileBytes(Mnt() + "/a.dat"), small);
    EXPECT_EQ(ReadFileBytes(Mnt() + "/b.dat"), larger);
}

// Reserving space covers nothing where every change goes to new blocks: a file that shares
// its blocks with a copy needs the free space for all of it, or it is left whole.
TEST_F(CopyOnWrite, TooLittleFreeSpaceLeavesAFileWholeBeforeItsFirstByteChanges) {
    const std::string plain = RandomBytes(8 << 20, 3);
    WriteFileBytes(Mnt() + "/big.dat", plain);
    ASSERT_EQ(RunProcess("/bin/cp", {"--reflink=always", "mnt/big.dat", "mnt/copy"}, dir).status, 0);
    FillLeaving(4 << 20);
    const ProcessResult p = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "mnt/big.dat"}, dir);
    EXPECT_EQ(p.status, 101);
    const std::string end = "Runtime error 101 at 0002:000A.\r\n";
    ASSERT_GE(p.out.size(), end.size());
    EXPECT_EQ(p.out.substr(p.out.size() - end.size()), end);
    EXPECT_NE(p.err.find("tolvanex: mnt/big.dat: No space left on device\n"), std::string::npos) << p.err;
    EXPECT_TRUE(ReadFileBytes(Mnt() + "/big.dat") == plain);
}

}  // namespace
