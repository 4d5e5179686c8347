// Runs at once over one state folder: two copies of a command after an interrupted run, the
// records of a run that is still going (stopped meanwhile), and many runs that start
// together. Whatever the interleaving, every file ends exactly one pass, and a run that
// cannot prove a file's state leaves it exactly as it is, says why, and ends with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "process_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A run still going after this many seconds is killed with its process group.
constexpr double kTimeout = 60;

const char* const kHeld = "another run that is still going holds a record of it";
const char* const kLocked = "another program holds a lock on it";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string SkipLine(const std::string& name, const std::string& why) {
    return "Skipping " + name + ": " + why + ".\r\n";
}

// The data files' names end in ".dat", which no journal's name does, so that the fault
// shim watches the data file alone.
class JournalConcurrency : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        tables = RandomBytes(40960, 51);
        WriteFileBytes(Path("keys.bin"), tables);
        SetTestStateHome(Path("state"));
        // Four chunks of encryption and a little: the third write fails, the rest is resumed.
        bigPlain = RandomBytes(4 * kMiB + 3, 52);
        bigCipher = Encrypted(bigPlain);
    }
    void TearDown() override {
        SetTestStateHome("");
        TempDirTest::TearDown();
    }
    std::string Encrypted(const std::string& plain) const {
        return CryptWhole(tables, DefaultVector(), plain, false);
    }
    // The command "E names..." with keys.bin.
    std::vector<std::string> Command(const std::vector<std::string>& names) const {
        std::vector<std::string> args = {kKeyFileNotRead, Path("keys.bin"), "E"};
        args.insert(args.end(), names.begin(), names.end());
        return args;
    }
    // What the journal folder holds besides its start lock: the journals, and anything else
    // a run left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        if (access(Path("state/tolvanex").c_str(), F_OK) != 0) return names;
        for (const std::string& name : DirectoryNames(Path("state/tolvanex")))
            if (name != ".lock" && !IsLedgerFile(name)) names.push_back(name);
        return names;
    }
    // Runs "E names..." in `folder` with the third write of `big` failing: the files before
    // it finished, `big` part rewritten (returned), the journal holding their records. Each
    // file is taken alone.
    std::string Interrupt(const std::string& folder, const std::vector<std::string>& names,
                          const std::string& big) {
        const ProcessResult r =
            RunTolvanexWithFault(Command(names), folder, "pwrite:3:EIO", "*" + big, "", OneFileAtATime());
        EXPECT_EQ(r.status, 160) << r.out << r.err;
        EXPECT_EQ(Leftovers().size(), 1u);
        const std::string left = ReadFileBytes(folder + "/" + big);
        EXPECT_NE(FirstDifference(left, bigPlain), -1);
        EXPECT_NE(FirstDifference(left, bigCipher), -1);
        return left;
    }

    std::string tables, bigPlain, bigCipher;
};

// The same command twice at the same moment after an interrupted run: one of the two takes
// the records over and does the work; the other finds every file on record with a run that
// is still going (or locked by it) and leaves it alone. The run doing the work stops itself
// at its first write of big.dat, so that it cannot end (and remove its journal) before the
// other has looked: two runs one after the other are two passes, as they should be.
TEST_F(JournalConcurrency, TwoCopiesOfTheSameCommandDoEachFileOnce) {
    const std::vector<std::string> small = {"s1.dat", "s2.dat", "s3.dat"};
    const std::vector<std::string> plain = {RandomBytes(100, 53), RandomBytes(4096 + 5, 54),
                                            RandomBytes(70000, 55)};
    std::vector<std::string> names = small;
    names.push_back("big.dat");
    int bothMetALock = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = Path("round" + std::to_string(round));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (std::size_t i = 0; i < small.size(); ++i) WriteFileBytes(folder + "/" + small[i], plain[i]);
        WriteFileBytes(folder + "/big.dat", bigPlain);
        const std::string left = Interrupt(folder, names, "big.dat");
        ASSERT_FALSE(HasFailure());

        StartGate gate = MakeStartGate();
        ChildSetup setup;
        setup.gate = gate;
        RunningProcess runs[2];
        for (RunningProcess& run : runs)
            run = StartTolvanexWithFault(Command(names), folder, "pwrite:1:stop", "*big.dat", setup);
        OpenStartGate(gate);
        bool stopped[2];
        for (int i = 0; i < 2; ++i) stopped[i] = WaitStoppedOrEnded(runs[i], kTimeout);
        int status[2];
        for (int i = 0; i < 2; ++i) {
            if (stopped[i]) kill(runs[i].pid, SIGCONT);
            status[i] = FinishProcessWithin(runs[i], kTimeout);
        }
        ASSERT_FALSE(stopped[0] && stopped[1]) << "both runs rewrote big.dat";

        // The one that took the records over skips the finished files as finished (or found
        // one locked for a moment by the other, as that one came to it); the other finds each
        // file on record with a run still going, or locked by it, and leaves it alone.
        const auto worked = [](const RunningProcess& run) {
            return Has(run.out, ": the interrupted run finished it.") || Has(run.out, "Resuming ");
        };
        ASSERT_NE(worked(runs[0]), worked(runs[1])) << runs[0].out << runs[1].out;
        const int owner = worked(runs[0]) ? 0 : 1;
        const RunningProcess& worker = runs[owner];
        const RunningProcess& other = runs[1 - owner];
        bool workerMetALock = !stopped[owner];
        for (const std::string& name : small) {
            const bool skippedLocked = Has(worker.out, SkipLine(name, kLocked));
            workerMetALock = workerMetALock || skippedLocked;
            EXPECT_TRUE(skippedLocked || Has(worker.out, SkipLine(name, "the interrupted run finished it")))
                << worker.out;
            if (Has(other.out, SkipLine(name, kLocked))) {
                EXPECT_TRUE(Has(other.err, "tolvanex: skipped " + name + ": " + kLocked + "\n")) << other.err;
            } else {
                EXPECT_TRUE(Has(other.out, SkipLine(name, kHeld))) << other.out;
                EXPECT_TRUE(Has(other.err,
                                "tolvanex: " + name + " is left as it is: " + kHeld + " and deals with it" +
                                    "; run this command again only if that run ends before it has\n"))
                    << other.err;
            }
        }
        EXPECT_TRUE(Has(other.out, SkipLine("big.dat", kHeld)) ||
                    Has(other.out, SkipLine("big.dat", kLocked)))
            << other.out;
        EXPECT_FALSE(Has(other.out, "Encrypting ") || Has(other.out, "Resuming ")) << other.out;
        EXPECT_EQ(status[1 - owner], 1) << other.err;
        for (std::size_t i = 0; i < small.size(); ++i)
            EXPECT_EQ(ReadFileBytes(folder + "/" + small[i]), Encrypted(plain[i])) << small[i];

        if (stopped[owner]) {
            EXPECT_TRUE(Has(worker.out, "Resuming the interrupted encryption of big.dat from byte "))
                << worker.out;
            EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/big.dat"), bigCipher), -1);
        } else {
            // The other held big.dat's lock for a moment as the worker came to it: each left
            // it alone, and the record stays for the same command again.
            EXPECT_TRUE(Has(worker.out, SkipLine("big.dat", kLocked))) << worker.out;
            EXPECT_TRUE(Has(worker.out, "Keeping the record of " + folder +
                                            "/big.dat, which an interrupted run left part rewritten.\r\n"))
                << worker.out;
            EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/big.dat"), left), -1);
        }
        EXPECT_EQ(status[owner], workerMetALock ? 1 : 0) << worker.err;
        if (workerMetALock) {
            // What the worker found locked keeps its record: the same command again finishes
            // the job, and every file ends as one pass.
            ++bothMetALock;
            const ProcessResult again = RunTolvanex(Command(names), folder);
            EXPECT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_FALSE(Has(again.out, "Encrypting s")) << again.out;
            EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/big.dat"), bigCipher), -1);
            for (std::size_t i = 0; i < small.size(); ++i)
                EXPECT_EQ(ReadFileBytes(folder + "/" + small[i]), Encrypted(plain[i])) << small[i];
        } else {
            EXPECT_EQ(worker.err, "");
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        if (HasFailure()) break;
    }
    RecordProperty("RoundsWhereBothMetALock", bothMetALock);
}

// A run that is still going holds its records: stopped at its first write of grand.dat,
// after it finished the half-done half.dat from the interrupted run's record, it keeps that
// record, so that another run on half.dat leaves it exactly as it is (else it would encrypt
// it a second time). A file it has no record of is another run's to encrypt.
TEST_F(JournalConcurrency, TheRecordsOfARunStillGoingAreHeld) {
    const std::string folder = Path("data");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string grand = RandomBytes(3 * kMiB + 7, 56);
    WriteFileBytes(folder + "/half.dat", bigPlain);
    WriteFileBytes(folder + "/grand.dat", grand);
    WriteFileBytes(folder + "/other.dat", "an unrelated file");
    const std::vector<std::string> names = {"half.dat", "grand.dat"};
    Interrupt(folder, names, "half.dat");
    ASSERT_EQ(ReadFileBytes(folder + "/grand.dat"), grand);
    ASSERT_FALSE(HasFailure());

    RunningProcess a = StartTolvanexWithFault(Command(names), folder, "pwrite:1:stop", "*grand.dat");
    ASSERT_TRUE(WaitStoppedOrEnded(a, kTimeout)) << a.out << a.err;
    EXPECT_TRUE(Has(a.out, "Resuming the interrupted encryption of half.dat from byte ")) << a.out;
    EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/half.dat"), bigCipher), -1);

    struct Case {
        const char* name;
        const char* why;  // of the line "Skipping NAME: WHY."
    };
    const Case cases[] = {
        {"half.dat", kHeld},     // finished by the run that is stopped, which holds its record
        {"grand.dat", kLocked},  // in hand in the run that is stopped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ReadFileBytes(folder + "/" + c.name);
        const ProcessResult r = RunTolvanex(Command({c.name}), folder);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Has(r.out, SkipLine(c.name, c.why))) << r.out;
        EXPECT_FALSE(Has(r.out, "Encrypting ")) << r.out;
        EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/" + c.name), before), -1);
    }
    const ProcessResult held = RunTolvanex(Command({"half.dat"}), folder);
    EXPECT_EQ(held.err,
              std::string("tolvanex: half.dat is left as it is: ") + kHeld +
                  " and deals with it; run this command again only if that run ends before it has\n");
    const ProcessResult unrelated = RunTolvanex(Command({"other.dat"}), folder);
    EXPECT_EQ(unrelated.status, 0) << unrelated.err;
    EXPECT_EQ(unrelated.err, "");
    EXPECT_TRUE(Has(unrelated.out, "Encrypting other.dat\r\n")) << unrelated.out;
    EXPECT_EQ(ReadFileBytes(folder + "/other.dat"), Encrypted("an unrelated file"));
    EXPECT_EQ(Leftovers().size(), 1u);  // the stopped run's journal alone

    kill(a.pid, SIGCONT);
    EXPECT_EQ(FinishProcessWithin(a, kTimeout), 0) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_TRUE(Has(a.out, "Encrypting grand.dat\r\n")) << a.out;
    EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/half.dat"), bigCipher), -1);
    EXPECT_EQ(FirstDifference(ReadFileBytes(folder + "/grand.dat"), Encrypted(grand)), -1);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// 24 runs over one state folder, each on a file of its own, one of them the resume of an
// interrupted run's half-done file. The runs look at the folder one after the other: each
// unrelated file is encrypted once, and the interrupted run's journal is taken over by one
// run at a time and never lost. In even rounds all 24 start at the same moment: the resume
// finishes the file, or, when an unrelated run took the record over and is still going (or
// ended after the resume began), leaves the file exactly as it is, and the same command
// again finishes it. In odd rounds the resume starts first and stops itself at its first
// write; the other 23 then start at once, and none takes its journal for a leftover. No
// journal stays.
TEST_F(JournalConcurrency, ManyRunsStartedAtOnceEachDoTheirOwnFileOnce) {
    constexpr int kOthers = 23;
    const std::string kept = "/half.dat, which an interrupted run left part rewritten.\r\n";
    int resumedAtOnce = 0;
    for (int round = 0; round < 4; ++round) {
        const bool resumeFirst = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (resumeFirst ? ", the resume first" : ", all at once"));
        const std::string base = Path("round" + std::to_string(round));
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        const std::string resumeFolder = base + "/resume";
        ASSERT_EQ(mkdir(resumeFolder.c_str(), 0755), 0);
        WriteFileBytes(resumeFolder + "/half.dat", bigPlain);
        const std::string left = Interrupt(resumeFolder, {"half.dat"}, "half.dat");
        ASSERT_FALSE(HasFailure());
        std::vector<std::string> folders, plain;
        for (int i = 0; i < kOthers; ++i) {
            folders.push_back(base + "/f" + std::to_string(i));
            ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
            plain.push_back(
                RandomBytes(1 + 997 * static_cast<std::size_t>(i), 60 + static_cast<unsigned>(i)));
            WriteFileBytes(folders.back() + "/f.dat", plain.back());
        }

        StartGate gate = MakeStartGate();
        ChildSetup setup;
        setup.gate = gate;
        RunningProcess resume;
        bool stopped = false;
        if (resumeFirst) {
            resume =
                StartTolvanexWithFault(Command({"half.dat"}), resumeFolder, "pwrite:1:stop", "*half.dat");
            stopped = WaitStoppedOrEnded(resume, kTimeout);
            EXPECT_TRUE(stopped) << resume.out << resume.err;
        } else {
            resume = StartTolvanex(Command({"half.dat"}), resumeFolder, false, setup);
        }
        std::vector<RunningProcess> runs;
        for (const std::string& f : folders)
            runs.push_back(StartTolvanex(Command({"f.dat"}), f, false, setup));
        OpenStartGate(gate);
        std::vector<int> status;
        for (RunningProcess& run : runs) status.push_back(FinishProcessWithin(run, kTimeout));
        if (stopped) kill(resume.pid, SIGCONT);
        const int resumeStatus = FinishProcessWithin(resume, kTimeout);

        for (int i = 0; i < kOthers; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            EXPECT_EQ(status[i], 0) << runs[i].out << runs[i].err;
            EXPECT_EQ(runs[i].err, "");
            const std::string done = "Encrypting f.dat\r\n" + FinalRowLine(plain[i].size());
            // A run that took the interrupted run's record over keeps it at its end.
            const bool took =
                Has(runs[i].out, done + "Keeping the record of " + resumeFolder + kept + "Done.\r\n");
            EXPECT_TRUE(took || Has(runs[i].out, done + "Done.\r\n")) << runs[i].out;
            EXPECT_FALSE(took && resumeFirst) << "took the journal of a run still going";
            EXPECT_EQ(ReadFileBytes(folders[i] + "/f.dat"), Encrypted(plain[i]));
        }
        const std::string half = resumeFolder + "/half.dat";
        if (resumeStatus == 0) {
            ++resumedAtOnce;
            EXPECT_EQ(resume.err, "");
            EXPECT_TRUE(Has(resume.out, "Resuming the interrupted encryption of half.dat from byte "))
                << resume.out;
        } else {
            EXPECT_FALSE(resumeFirst) << resume.out << resume.err;
            EXPECT_EQ(resumeStatus, 1) << resume.out << resume.err;
            EXPECT_TRUE(
                Has(resume.out, SkipLine("half.dat", kHeld)) ||
                Has(resume.out,
                    SkipLine("half.dat", "a run that ended since this one began left a record of it")))
                << resume.out;
            EXPECT_FALSE(Has(resume.out, "Encrypting ")) << resume.out;
            EXPECT_EQ(FirstDifference(ReadFileBytes(half), left), -1);
            const ProcessResult again = RunTolvanex(Command({"half.dat"}), resumeFolder);
            EXPECT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_TRUE(Has(again.out, "Resuming the interrupted encryption of half.dat from byte "))
                << again.out;
        }
        EXPECT_EQ(FirstDifference(ReadFileBytes(half), bigCipher), -1);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        if (HasFailure()) break;
    }
    RecordProperty("RoundsResumedAtOnce", resumedAtOnce);
}

}  // namespace
