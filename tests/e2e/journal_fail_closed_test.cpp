// The run journal fails closed: one file met twice gets its two passes exactly, a record
// follows its file through a rename or a new inode of the same bytes, and a damaged journal
// or a folder that cannot hold one is no licence to rewrite a file it may cover. Finished
// records of an orderly stop outlive unrelated runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "journal_fixture.h"

namespace {

// The console of a run that loads ../keys.bin, `lines` after the title box.
std::string Console(const std::string& lines) {
    return TitleBoxBytes() + "Internal keys read in from ../keys.bin\r\n" + lines;
}
std::string Encrypting(const std::string& name, std::size_t size) {
    return "Encrypting " + name + "\r\n" + FinalRowLine(size);
}
// The line of a resumed pass, at the byte that run `r` names: a whole number of blocks
// inside the file, else the empty string (which no console matches).
std::string ResumingLine(const ProcessResult& r, const std::string& name, std::size_t size) {
    const std::string head = "Resuming the interrupted encryption of " + name + " from byte ";
    const auto at = r.out.find(head);
    if (at == std::string::npos) return "";
    const unsigned long long byte = std::stoull(r.out.substr(at + head.size()));
    if (byte % 16 != 0 || byte >= size) return "";
    return head + std::to_string(byte) + ".\r\n";
}

// The command line that encrypts the file specs `files` with ../keys.bin.
std::vector<std::string> EncryptArgs(const std::vector<std::string>& files) {
    std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", "E"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

class JournalFailClosed : public JournalAfterFailure {
  protected:
    // Encrypts `files` in data/.
    ProcessResult Encrypt(const std::vector<std::string>& files) {
        return RunTolvanex(EncryptArgs(files), Path("data"));
    }
    // The same, the fault shim making `fault` of the writes to the files matching `watched`,
    // the child set up as `setup` says.
    ProcessResult EncryptWithFault(const std::vector<std::string>& files, const char* fault,
                                   const char* watched, const ChildSetup& setup = {}) {
        return RunTolvanexWithFault(EncryptArgs(files), Path("data"), fault, watched, "", setup);
    }
    // The path of the one journal in the state folder, else empty.
    std::string OnlyJournal() const {
        const std::vector<std::string> names = Journals();
        return names.size() == 1 ? Path("state/tolvanex/" + names[0]) : "";
    }
};

// `E big big` (or a hard link for the second name) is two passes by design. Stopped in the
// second, the same command skips the first meeting with a line, resumes the second, and big
// ends as exactly two passes.
TEST_F(JournalFailClosed, OneFileMetTwiceEndsAsExactlyTwoPasses) {
    // 4 MiB + 3 bytes: five writes a pass, so that the eighth lands in the second.
    const std::string start = RandomBytes(4 * kMiB + 3, 51);
    const std::string twice = Reference(Reference(start, false), false);
    for (const bool link : {false, true}) {
        const std::string second = link ? "alias" : "big";
        SCOPED_TRACE("E big " + second);
        RemoveTree(Path("state"));
        unlink(Data("alias").c_str());
        WriteFileBytes(Data("big"), start);
        if (link) {
            ASSERT_EQ(::link(Data("big").c_str(), Data("alias").c_str()), 0);
        }
        // "*[gs]": big and alias.
        const ProcessResult failed =
            EncryptWithFault({"big", second}, "pwrite:8:EIO", "*[gs]", OneFileAtATime());
        ASSERT_EQ(failed.status, 160) << failed.err;
        ASSERT_NE(failed.out.find(Encrypting("big", start.size()) + "Encrypting " + second + "\r\n"),
                  std::string::npos)
            << failed.out;
        ASSERT_EQ(Journals().size(), 1u);

        const ProcessResult r = Encrypt({"big", second});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, Console("Skipping big: the interrupted run did this pass already.\r\n" +
                                 ResumingLine(r, second, start.size()) + Encrypting(second, start.size()) +
                                 "Done.\r\n"));
        EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), twice), -1);
        EXPECT_TRUE(Journals().empty());
    }
}

// A half-done file renamed since the run stopped keeps its record: met under its new name,
// it is finished from there, never begun again from byte 0.
TEST_F(JournalFailClosed, ARenamedFileIsFinishedFromItsRecord) {
    mkdir(Data("docs").c_str(), 0755);
    const std::string report = RandomBytes(4 * kMiB + 3, 52);
    WriteFileBytes(Data("docs/report"), report);
    const ProcessResult failed = EncryptWithFault({"docs/*"}, "pwrite:3:EIO", "*report");
    ASSERT_EQ(failed.status, 160) << failed.err;
    ASSERT_EQ(Journals().size(), 1u);
    ASSERT_NE(FirstDifference(ReadFileBytes(Data("docs/report")), report), -1);
    ASSERT_EQ(rename(Data("docs/report").c_str(), Data("docs/report.old").c_str()), 0);

    const ProcessResult r = Encrypt({"docs/*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Console(ResumingLine(r, "docs/report.old", report.size()) +
                             Encrypting("docs/report.old", report.size()) + "Done.\r\n"));
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("docs/report.old")), Reference(report, false)), -1);
    EXPECT_TRUE(Journals().empty());
}

// The half-done file replaced by a copy under its name (another inode, its times kept, as
// `cp --preserve=all big big2 && mv big2 big` or a file system that numbers inodes anew at
// each mount leaves it).
class NewInode : public JournalFailClosed {
  protected:
    // The same command after big was replaced as above by a file of `bytes`.
    ProcessResult ReplaceAndRunAgain(const std::string& bytes) {
        struct stat old {};
        EXPECT_EQ(stat(Data("big").c_str(), &old), 0);
        WriteFileBytes(Data("big2"), bytes);
        const timespec times[2] = {old.st_atim, old.st_mtim};
        EXPECT_EQ(utimensat(AT_FDCWD, Data("big2").c_str(), times, 0), 0);
        EXPECT_EQ(rename(Data("big2").c_str(), Data("big").c_str()), 0);
        struct stat now {};
        EXPECT_EQ(stat(Data("big").c_str(), &now), 0);
        EXPECT_NE(now.st_ino, old.st_ino);
        const ProcessResult r = Encrypt({"big", "next"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(Data("next")), Reference("the next file", false));
        return r;
    }
};

// The same bytes under a new inode are proof enough: big is finished from its record, and
// the record goes with the run.
TEST_F(NewInode, TheSameBytesAreFinishedFromTheRecord) {
    Interrupt(false);
    const ProcessResult r = ReplaceAndRunAgain(left);
    EXPECT_EQ(r.out, Console(ResumingLine(r, "big", left.size()) + Encrypting("big", left.size()) +
                             Encrypting("next", 13) + "Done.\r\n"));
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), cipher), -1);
    EXPECT_TRUE(Journals().empty());
}

// Other bytes there make a new file: one pass, and the record waits for its own file.
TEST_F(NewInode, OtherBytesAreANewFile) {
    Interrupt(false);
    const std::string other = RandomBytes(left.size(), 53);
    const ProcessResult r = ReplaceAndRunAgain(other);
    EXPECT_EQ(r.out,
              Console(Encrypting("big", left.size()) + Encrypting("next", 13) + "Keeping the record of " +
                      Data("big") + ", which an interrupted run left part rewritten.\r\nDone.\r\n"));
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), Reference(other, false)), -1);
    EXPECT_EQ(Journals().size(), 1u);
}

// How a journal is damaged: cut to `cut` bytes, or the bit 0x10 of byte `flip` turned, or
// its magic made the first version's.
struct Damage {
    std::string name;
    long long cut = -1;
    long long flip = -1;
    bool firstVersion = false;
};

// A run over two small files and a big one stopped in the big one: a journal of several
// write-outs, some records finished, one part rewritten.
class DamagedJournal : public JournalFailClosed {
  protected:
    void SetUp() override {
        JournalFailClosed::SetUp();
        WriteFileBytes(Data("a"), "the first small file");
        WriteFileBytes(Data("b"), "the second small file");
        WriteFileBytes(Data("big"), RandomBytes(4 * kMiB + 3, 54));
        const ProcessResult failed = EncryptWithFault(command, "pwrite:3:EIO", "*big");
        ASSERT_EQ(failed.status, 160) << failed.err;
        journalPath = OnlyJournal();
        ASSERT_NE(journalPath, "");
        pristine = ReadFileBytes(journalPath);
        for (const std::string& name : command) files[name] = ReadFileBytes(Data(name));
        ASSERT_EQ(files["b"], Reference("the second small file", false));
        // The write-outs begin with their magic "TVJO"; the last ends after its 36 bytes of
        // head, its body and 8 of checksum.
        for (std::size_t at = pristine.find("TVJO"); at != std::string::npos;
             at = pristine.find("TVJO", at + 1))
            starts.push_back(at);
        ASSERT_GE(starts.size(), 3u) << "a journal of several write-outs";
        std::uint32_t body = 0;
        std::memcpy(&body, pristine.data() + starts.back() + 28, 4);
        end = starts.back() + 36 + body + 8;
        ASSERT_LE(end, pristine.size());
    }
    // Puts the files and the journal back as the stopped run left them, damages the journal
    // and runs the same command: true when the damage stopped it as it must.
    bool StopsTheRun(const Damage& damage) {
        SCOPED_TRACE(damage.name);
        for (const auto& [name, bytes] : files) WriteFileBytes(Data(name), bytes);
        std::string damaged = pristine;
        if (damage.cut >= 0) damaged.resize(static_cast<std::size_t>(damage.cut));
        if (damage.flip >= 0) damaged[static_cast<std::size_t>(damage.flip)] ^= 0x10;
        if (damage.firstVersion) damaged[3] = 'R';
        for (const std::string& name : Journals()) unlink(Path("state/tolvanex/" + name).c_str());
        WriteFileBytes(journalPath, damaged, 0600);

        const ProcessResult r = Encrypt(command);
        bool untouched = true;
        for (const auto& [name, bytes] : files) {
            const bool same = FirstDifference(ReadFileBytes(Data(name)), bytes) == -1;
            EXPECT_TRUE(same) << name;
            untouched = untouched && same;
        }
        const bool kept = Journals().size() == 1 && access(journalPath.c_str(), F_OK) == 0 &&
                          ReadFileBytes(journalPath) == damaged;
        EXPECT_TRUE(kept);
        std::string console;
        for (const std::string& name : command)
            console +=
                "Skipping " + name + ": a run journal that may hold a record of it cannot be read.\r\n";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, Console(console + "Done.\r\n"));
        const std::string named = "tolvanex: " + journalPath +
                                  (damage.firstVersion ? " was written by another version" : " is damaged (");
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        return r.status == 1 && untouched && kept && r.err.find(named) != std::string::npos;
    }
    long long At(std::size_t offset) const { return static_cast<long long>(offset); }

    const std::vector<std::string> command = {"a", "b", "big"};
    std::string journalPath, pristine;
    std::map<std::string, std::string> files;
    std::vector<std::size_t> starts;
    std::size_t end = 0;
};

// A damaged journal stops every rewrite: each file the same command meets is skipped with
// its line, nothing is written, the journal stays byte for byte, standard error names it,
// and the run ends with status 1. Every case of damage is found.
TEST_F(DamagedJournal, StopsEveryRewrite) {
    std::vector<Damage> cases = {
        {"cut to nothing", 0},
        {"cut inside the first write-out", At(starts[1] / 2)},
        {"cut inside the last write-out", At((starts.back() + end) / 2)},
        {"the first version's journal", -1, -1, true},
    };
    // Between write-outs, from the second on (the first alone: the test below).
    for (std::size_t i = 2; i < starts.size(); ++i)
        cases.push_back({"cut after write-out " + std::to_string(i), At(starts[i])});
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : end;
        cases.push_back(
            {"a bit flipped in write-out " + std::to_string(i + 1), -1, At((starts[i] + next) / 2)});
    }
    std::vector<std::string> missed;
    for (const Damage& damage : cases)
        if (!StopsTheRun(damage)) missed.push_back(damage.name);
    EXPECT_TRUE(missed.empty()) << "passed unnoticed: " << ::testing::PrintToString(missed);
}

// The journal cut right after its first write-out, the header alone: as much damage as any
// other cut.
TEST_F(DamagedJournal, CutToItsHeaderStopsEveryRewrite) {
    EXPECT_TRUE(StopsTheRun({"cut after the first write-out", At(starts[1])}));
}

// Where the run cannot keep a journal of its own, the records it can read still stand: the
// half-done file is left byte for byte, a file they do not cover is encrypted once.
class NoJournalOfItsOwn : public JournalFailClosed {
  protected:
    void TearDown() override {
        if (mounted) umount2(Path("state").c_str(), MNT_DETACH);
        chmod(Path("state").c_str(), 0755);
        JournalFailClosed::TearDown();
    }
    // The same command as the interrupted one, and what it must do when the run keeps no
    // journal for the reason `why`.
    void ExpectRecordHonoured(const std::string& why) {
        const ProcessResult r = Encrypt({"big", "next"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out,
                  Console("Skipping big: an interrupted run left a record of it, and this run keeps no "
                          "journal.\r\n" +
                          Encrypting("next", 13) + "Done.\r\n"));
        EXPECT_EQ(r.err,
                  "tolvanex: no run journal (" + why +
                      "): if this run is interrupted, it cannot be finished later\n"
                      "tolvanex: big is left as it is: an interrupted run left a record of it, and this run "
                      "keeps no journal (" +
                      why + "); run this command again where the journal can be kept\n");
        EXPECT_EQ(FirstDifference(ReadFileBytes(Data("big")), left), -1);
        EXPECT_EQ(ReadFileBytes(Data("next")), Reference("the next file", false));
    }
    bool mounted = false;
};

TEST_F(NoJournalOfItsOwn, AnUnsafeFolderIsNoLicenceToRewrite) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "the state folder is a link to a copy" : "its parent is writable by others");
        chmod(Path("state").c_str(), 0755);
        RemoveTree(Path("state"));
        Interrupt(false);
        const std::string journal = Journals().at(0);
        const std::string bytes = ReadFileBytes(Path("state/tolvanex/" + journal));
        std::string folder = Path("state/tolvanex");
        if (link) {
            folder = Path("state/copy");
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            WriteFileBytes(folder + "/" + journal, bytes, 0600);
            RemoveTree(Path("state/tolvanex"));
            ASSERT_EQ(symlink(folder.c_str(), Path("state/tolvanex").c_str()), 0);
        } else {
            ASSERT_EQ(chmod(Path("state").c_str(), 0777), 0);
        }
        ExpectRecordHonoured(link ? Path("state/tolvanex") + ": it is not a folder (a symbolic link)"
                                  : Path("state") + ": others may write to it");
        EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/" + journal), bytes), -1);
    }
}

// A state file system too full for a new journal (root only: a small tmpfs).
TEST_F(NoJournalOfItsOwn, AFullStateFileSystemIsNoLicenceToRewrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    Interrupt(false);
    const std::string journal = Journals().at(0);
    const std::string bytes = ReadFileBytes(Path("state/tolvanex/" + journal));
    RemoveTree(Path("state"));
    ASSERT_EQ(mkdir(Path("state").c_str(), 0755), 0);
    // Room for the interrupted journal and a little more, not for another.
    if (mount("tmpfs", Path("state").c_str(), "tmpfs", 0, "size=1200k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
    ASSERT_EQ(mkdir(Path("state/tolvanex").c_str(), 0700), 0);
    WriteFileBytes(Path("state/tolvanex/" + journal), bytes, 0600);
    const int fill = open(Path("state/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'x');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
    ExpectRecordHonoured(Path("state/tolvanex") + ": No space left on device");
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("state/tolvanex/" + journal)), bytes), -1);
}

// Stopped by a break after its first file, a run leaves that file's finished record; runs
// in another folder (one that matches nothing, one that encrypts a file of its own) keep
// it, and the first command again skips the file and does the rest.
TEST_F(JournalFailClosed, AnOrderlyStopsRecordsOutliveUnrelatedRuns) {
    const std::string first = RandomBytes(2 * kMiB + 5, 55);
    const std::string second = "the second file", third = "the third file";
    WriteFileBytes(Data("first"), first);
    WriteFileBytes(Data("second"), second);
    WriteFileBytes(Data("third"), third);
    const std::vector<std::string> command = {"first", "second", "third"};
    // The break comes while the program stands at the second write of `first`.
    RunningProcess p = StartTolvanexWithFault(EncryptArgs(command), Path("data"), "pwrite:2:stop", "*first");
    ASSERT_TRUE(WaitUntilStopped(p));
    kill(p.pid, SIGINT);
    kill(p.pid, SIGCONT);
    FinishProcess(p);
    ASSERT_TRUE(EndedBySignal(p, SIGINT)) << p.err;
    ASSERT_EQ(FirstDifference(ReadFileBytes(Data("first")), Reference(first, false)), -1);
    ASSERT_EQ(ReadFileBytes(Data("second")), second);
    ASSERT_EQ(Journals().size(), 1u);

    mkdir(Path("elsewhere").c_str(), 0755);
    WriteFileBytes(Path("elsewhere/own"), "a file of its own");
    const ProcessResult none = RunTolvanex(EncryptArgs({"nothing*"}), Path("elsewhere"));
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_EQ(Journals().size(), 1u);
    const ProcessResult own = RunTolvanex(EncryptArgs({"own"}), Path("elsewhere"));
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(ReadFileBytes(Path("elsewhere/own")), Reference("a file of its own", false));
    EXPECT_EQ(Journals().size(), 1u);

    const ProcessResult r = Encrypt(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              Console("Skipping first: the interrupted run finished it.\r\n" +
                      Encrypting("second", second.size()) + Encrypting("third", third.size()) + "Done.\r\n"));
    EXPECT_EQ(FirstDifference(ReadFileBytes(Data("first")), Reference(first, false)), -1);
    EXPECT_EQ(ReadFileBytes(Data("second")), Reference(second, false));
    EXPECT_EQ(ReadFileBytes(Data("third")), Reference(third, false));
    EXPECT_TRUE(Journals().empty());
}

}  // namespace
