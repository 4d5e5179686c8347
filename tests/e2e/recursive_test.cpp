// -r/--recursive: a named folder (or one a pattern matches) is walked in byte order of the
// names, depth first, every regular file rewritten once (hard links: one pass), no link
// followed, nothing but regular files touched, the run's key file and state folder
// skipped, a folder with another file system mounted on it not entered, and a very deep
// tree walked within a small limit of open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "state_home.h"
#include "temp_dir_test.h"
#include "tree_snapshot.h"

namespace {

class Recursive : public KeyedDirTest {
  protected:
    void TearDown() override {
        SetTestStateHome("");
        KeyedDirTest::TearDown();
    }
    void Mkdir(const std::string& name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name; }
    // Writes a file of the tree and remembers what a run must make of it.
    void File(const std::string& name, const std::string& bytes) {
        WriteFileBytes(Path(name), bytes);
        plain[name] = bytes;
    }
    std::map<std::string, std::string> plain;
};

}  // namespace

TEST_F(Recursive, ATreeIsWalkedInNameOrderEachFileOnce) {
    for (const char* folder : {"t", "t/state", "t/sub", "t/sub/deep", "t/empty", "t/many", "elsewhere"})
        Mkdir(folder);
    File("t/a.txt", "the first file");
    File("t/sub/b c.txt", RandomBytes(70000, 5));
    File("t/sub/new\nline", "a name with a line end");
    File("t/sub/deep/x", RandomBytes(300000, 6));
    for (int i = 0; i < 40; ++i) File("t/many/f" + std::to_string(100 + i), RandomBytes(100 + i, 7 + i));
    WriteFileBytes(Path("elsewhere/out.txt"), "never reached");
    ASSERT_EQ(link(Path("t/a.txt").c_str(), Path("t/sub/hard").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere/out.txt", Path("t/link-file").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", Path("t/link-dir").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0644), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod(Path("t/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    ASSERT_EQ(rename(Path("keys.bin").c_str(), Path("t/keys.bin").c_str()), 0);
    // The run's journal is kept in t/state/tolvanex while the run goes on.
    SetTestStateHome(Path("t/state"));
    const ProcessResult r = RunTolvanex({"-r", kKeyFileNotRead, "t/keys.bin", "E", "t"}, dir);

    std::string expected = Loaded("t/keys.bin");
    const auto pass = [&](const std::string& name) {
        expected += "Encrypting " + name + "\r\n" + Rows(plain.at(name).size());
    };
    pass("t/a.txt");
    expected += "Skipping t/keys.bin: it holds a key of this run.\r\n";
    for (int i = 0; i < 40; ++i) pass("t/many/f" + std::to_string(100 + i));
    expected += "Skipping t/state/tolvanex: it holds the run journals of this program.\r\n";
    pass("t/sub/b c.txt");
    pass("t/sub/deep/x");
    expected += "Skipping t/sub/hard: it names the same file as t/a.txt, which had its pass.\r\n";
    pass("t/sub/new\nline");
    expected += "Done.\r\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err,
              "tolvanex: skipped t/keys.bin: it holds a key of this run\n"
              "tolvanex: skipped t/state/tolvanex: it holds the run journals of this program\n");
    EXPECT_EQ(r.status, 1);
    for (const auto& [name, bytes] : plain) EXPECT_EQ(ReadFileBytes(Path(name)), Encrypted(bytes)) << name;
    EXPECT_EQ(ReadFileBytes(Path("t/keys.bin")), tables);
    EXPECT_EQ(ReadFileBytes(Path("elsewhere/out.txt")), "never reached");
    struct stat st {};
    ASSERT_EQ(lstat(Path("t/link-dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A pattern's folders are walked at their place among its files; without -r a folder
// named is what it always was.
TEST_F(Recursive, APatternsFoldersAreWalkedAtTheirPlace) {
    for (const char* folder : {"t", "t/b", "t/b/c"}) Mkdir(folder);
    File("t/a", "a");
    File("t/b/c/d", "d");
    File("t/b-", "b-");
    File("t/c", "c");
    const ProcessResult r = RunTolvanex({"--recursive", kKeyFileNotRead, "keys.bin", "E", "t/*"}, dir);
    std::string expected = Loaded();
    for (const char* name : {"t/a", "t/b/c/d", "t/b-", "t/c"})
        expected += std::string("Encrypting ") + name + "\r\n" + Rows(1 + (name[3] == '-'));
    EXPECT_EQ(r.out, expected + "Done.\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, bytes] : plain) EXPECT_EQ(ReadFileBytes(Path(name)), Encrypted(bytes)) << name;

    const ProcessResult without = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "t/b"}, dir);
    EXPECT_EQ(without.out, Loaded() + "Skipping t/b: it is a directory.\r\nDone.\r\n");
    EXPECT_EQ(ReadFileBytes(Path("t/b/c/d")), Encrypted("d"));
}

// Far deeper than the open files the run may hold: the folders above are let go and found
// again on the way back up.
TEST_F(Recursive, AVeryDeepTreeNeedsFewDescriptors) {
    std::string folder = "t";
    Mkdir(folder);
    for (int depth = 0; depth < 150; ++depth) {
        File(folder + "/f", "at depth " + std::to_string(depth));
        folder += "/d";
        Mkdir(folder);
    }
    File(folder + "/z", "the deepest");
    const ProcessResult r =
        RunTolvanex({"-r", kKeyFileNotRead, "keys.bin", "E", "t/"}, dir, nullptr, OneFileAtATime());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& [name, bytes] : plain) EXPECT_EQ(ReadFileBytes(Path(name)), Encrypted(bytes)) << name;
}

// Another file system mounted inside is not entered (as root, where a tmpfs can be mounted).
TEST_F(Recursive, AnotherFileSystemIsNotEntered) {
    Mkdir("t");
    Mkdir("t/mnt");
    File("t/z", "after the mount");
    if (geteuid() != 0 || mount("tolvanex-test", Path("t/mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFileBytes(Path("t/mnt/inside"), "on another file system");
    const ProcessResult r = RunTolvanex({"-r", kKeyFileNotRead, "keys.bin", "E", "t"}, dir);
    const std::string inside = ReadFileBytes(Path("t/mnt/inside"));
    umount2(Path("t/mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolvanex: warning: t/mnt is not entered: another file system is mounted there\n");
    EXPECT_EQ(inside, "on another file system");
    EXPECT_EQ(ReadFileBytes(Path("t/z")), Encrypted("after the mount"));
}

// A dry run walks the same tree and writes nothing in it.
TEST_F(Recursive, ADryRunWalksAndWritesNothing) {
    for (const char* folder : {"t", "t/sub"}) Mkdir(folder);
    File("t/a", "alpha");
    File("t/sub/b", "beta");
    const std::string before = TreeSnapshot(dir);
    const ProcessResult r = RunTolvanex({"-rn", kKeyFileNotRead, "keys.bin", "E", "t"}, dir);
    EXPECT_EQ(TreeSnapshot(dir), before);
    EXPECT_EQ(r.out, Loaded() + "Encrypting t/a\r\n\r        5 bytes would be encrypted.\r\n" +
                         "Encrypting t/sub/b\r\n\r        4 bytes would be encrypted.\r\n" +
                         "Done.\r\nDry run: nothing was written.\r\n");
}
