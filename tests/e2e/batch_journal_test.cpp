// The journal of files taken by one wildcard and rewritten in groups, each group's records
// written before its first write: a run that ends at a failing file of a group leaves records
// only of the files it wrote, and a group cut short keeps each file's checksums as taken once,
// so that the command given again (with the same keys or others) does every pass exactly once.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

constexpr std::size_t kStreamed = 300 << 10;  // rewritten side by side, through buffers of 256 KiB

class BatchJournal : public KeyedDirTest {
  protected:
    void SetUp() override {
        KeyedDirTest::SetUp();
        otherTables = RandomBytes(40960, 12);
        WriteFileBytes(Path("other.bin"), otherTables);
    }
    void TearDown() override {
        SetTestStateHome("");
        KeyedDirTest::TearDown();
    }
    std::string EncryptedWithOther(const std::string& plain) const {
        return CryptWhole(otherTables, DefaultVector(), plain, false);
    }
    // The journals in state folder `state`.
    std::vector<std::string> Journals(const std::string& state) const {
        std::vector<std::string> names;
        if (DIR* d = opendir(Path(state + "/tolvanex").c_str())) {
            while (const dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "run-", 4) == 0) names.emplace_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    std::string otherTables;
};

// The ledger's refusal of a second encryption, after the file's name.
const std::string kRefusedAgain = "holds what an encryption made; give --again to encrypt it once more";

std::string Encrypting(const std::string& name, std::size_t size) {
    return "Encrypting " + name + "\r\n" + FinalRowLine(size);
}
std::string SkippedAsFinished(const std::string& name) {
    return "Skipping " + name + ": the interrupted run finished it.\r\n";
}

// What the failed run left of a file.
enum class Left {
    Finished,   // written whole and shown before the failure: recorded as finished
    Rewritten,  // written whole, its record kept (in progress)
    Recorded,   // the failing file: as it was, its record kept (a write of it began)
    Untouched,  // as it was, without a record
};

struct FailCase {
    const char* name;
    std::size_t size;   // of each file
    const char* fault;  // on b.dat
    int status;
    const char* report;
    Left b, later;  // b.dat; c.dat and d.dat
};

// The second of four files fails, its group's records flushed before: the files of which the
// run wrote nothing keep no record, so that the same command encrypts them once without a
// word of an interrupted run, finishes b.dat from its record where its write began, and other
// keys refuse only what the failed run did write.
TEST_F(BatchJournal, AFailingFileOfAGroupLeavesRecordsOnlyOfTheFilesWritten) {
    const FailCase cases[] = {
        // In memory, written one after another: c.dat and d.dat are never written.
        {"small files, a write fails", 1000, "pwrite:1:EIO", 160, "Runtime error 160 at 0002:0005.",
         Left::Recorded, Left::Untouched},
        // Side by side: the files after it are rewritten meanwhile, and shown before the
        // report.
        {"streamed files, the first write fails", kStreamed, "pwrite:1:EIO", 160,
         "Runtime error 160 at 0002:0005.", Left::Recorded, Left::Finished},
        // Reads 1 to 4 take its checksums (256 KiB, the rest, the end twice); 5 is the
        // pass's first, before any write of it.
        {"streamed files, the first read fails", kStreamed, "pread:5:EIO", 161,
         "Runtime error 161 at 0002:0003.", Left::Untouched, Left::Finished},
    };
    const std::string names[] = {"a.dat", "b.dat", "c.dat", "d.dat"};
    int run = 0;
    // The files by one wildcard, or each by its name (the same batches).
    const std::vector<std::string> wildcard = {"*.dat"};
    const std::vector<std::string> byName(std::begin(names), std::end(names));
    for (const FailCase& t : cases) {
        for (const bool otherKeys : {false, true}) {
            for (const std::vector<std::string>* specs : {&wildcard, &byName}) {
                SCOPED_TRACE(std::string(t.name) +
                             (otherKeys ? ", then other keys" : ", then the same keys") +
                             (specs == &byName ? ", by name" : ""));
                const auto command = [&](const char* keys) {
                    std::vector<std::string> args = {kKeyFileNotRead, keys, "E"};
                    args.insert(args.end(), specs->begin(), specs->end());
                    return args;
                };
                const std::string state = "state" + std::to_string(run++);
                SetTestStateHome(Path(state));
                std::vector<std::string> plain;
                for (std::size_t i = 0; i < 4; ++i) {
                    plain.push_back(RandomBytes(t.size + 17 * i, static_cast<unsigned>(40 + i)));
                    WriteFileBytes(Path(names[i]), plain[i]);
                }
                const ProcessResult failed =
                    RunTolvanexWithFault(command("keys.bin"), dir, t.fault, "*b.dat");
                EXPECT_EQ(failed.status, t.status) << failed.err;
                std::string shown = Loaded() + Encrypting("a.dat", plain[0].size());
                if (t.later == Left::Finished)
                    shown += Encrypting("c.dat", plain[2].size()) + Encrypting("d.dat", plain[3].size());
                EXPECT_EQ(failed.out, shown + "Encrypting b.dat\r\n" + t.report + "\r\n");
                EXPECT_EQ(failed.err, "tolvanex: b.dat: Input/output error\n");
                const Left left[] = {Left::Finished, t.b, t.later, t.later};
                for (std::size_t i = 0; i < 4; ++i)
                    EXPECT_EQ(FirstDifference(ReadFileBytes(Path(names[i])),
                                              left[i] == Left::Rewritten || left[i] == Left::Finished
                                                  ? Encrypted(plain[i])
                                                  : plain[i]),
                              -1)
                        << names[i];
                ASSERT_EQ(Journals(state).size(), 1u);

                const ProcessResult again = RunTolvanex(command(otherKeys ? "other.bin" : "keys.bin"), dir);
                std::string out = Loaded(otherKeys ? "other.bin" : "keys.bin");
                std::string err, kept;
                bool refused = false;
                // The failed run keeps the ledger unless its fault counts reads (fault_run.h).
                const bool ledgerKnows = std::string(t.fault).find("read") == std::string::npos;
                for (std::size_t i = 0; i < 4; ++i) {
                    const std::string& name = names[i];
                    if (otherKeys && left[i] == Left::Finished && ledgerKnows) {
                        // A finished file is one whole pass, which the ledger knows: other keys
                        // do not encrypt it once more.
                        out += "Skipping " + name + ": it " + kRefusedAgain + ".\r\n";
                        err += "tolvanex: " + name + " " + kRefusedAgain + "\n";
                        refused = true;
                    } else if (left[i] == Left::Untouched || (otherKeys && left[i] == Left::Finished)) {
                        // Other keys make one more pass of their own over a file the ledger
                        // does not know.
                        out += Encrypting(name, plain[i].size());
                    } else if (otherKeys) {
                        out += "Skipping " + name +
                               ": an interrupted run with other keys left it part rewritten.\r\n";
                        kept += "Keeping the record of " + Path(name) +
                                ", which an interrupted run left part rewritten.\r\n";
                        err += "tolvanex: " + name +
                               " is left as it is: an interrupted encryption with other keys rewrote part of "
                               "it; "
                               "run that command again, with the keys it used, to finish it\n";
                    } else if (left[i] == Left::Recorded) {
                        // Its write failed before a byte of it changed: every sector still checksums
                        // as recorded, so it is told from a file part rewritten and simply encrypted.
                        out += Encrypting(name, plain[i].size());
                    } else {
                        out += SkippedAsFinished(name);
                    }
                }
                out += kept + "Done.\r\n";
                EXPECT_EQ(again.status, kept.empty() && !refused ? 0 : 1) << again.err;
                EXPECT_EQ(again.out, out);
                EXPECT_EQ(again.err, err);
                // One whole pass each, the failed run's or this one's, none twice.
                for (std::size_t i = 0; i < 4; ++i) {
                    std::string expected = Encrypted(plain[i]);
                    if (otherKeys && left[i] == Left::Recorded) expected = plain[i];
                    if (otherKeys && left[i] == Left::Untouched) expected = EncryptedWithOther(plain[i]);
                    if (otherKeys && left[i] == Left::Finished && !ledgerKnows)
                        expected = EncryptedWithOther(Encrypted(plain[i]));
                    EXPECT_EQ(FirstDifference(ReadFileBytes(Path(names[i])), expected), -1) << names[i];
                }
                EXPECT_EQ(Journals(state).empty(), kept.empty());
            }
        }
    }
}

// A streamed file that is cut between the batch's preparation and its group's checksums is
// taken alone and the group ends before it; the files after it go in the next group with the
// checksums taken for them once. A run that ends later (e.dat, small, fails its write) leaves
// records that the same command reads back whole: it skips every file finished and finishes
// e.dat, so that each file ends one whole pass.
TEST_F(BatchJournal, AGroupCutShortKeepsTheChecksumsOfTheFilesAfterTheCut) {
    SetTestStateHome(Path("state"));
    const std::string names[] = {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"};
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < 5; ++i) {
        plain.push_back(RandomBytes(i < 4 ? kStreamed : 1000, static_cast<unsigned>(50 + i)));
        WriteFileBytes(Path(names[i]), plain[i]);
    }
    constexpr std::size_t kCut = 100000;
    // Watched: b.dat and e.dat. Reads 1 and 2 are e.dat's, in the batch's preparation (the
    // whole file and its end); read 3 is b.dat's first for its checksums. b.dat alone is then
    // rewritten with one write, and write 2 is e.dat's.
    const ProcessResult failed = RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir,
                                                      "pread:3:truncate=100000,pwrite:2:EIO", "*[be].dat");
    EXPECT_EQ(failed.status, 160) << failed.err;
    EXPECT_EQ(failed.out, Loaded() + Encrypting("a.dat", kStreamed) + Encrypting("b.dat", kCut) +
                              Encrypting("c.dat", kStreamed) + Encrypting("d.dat", kStreamed) +
                              "Encrypting e.dat\r\nRuntime error 160 at 0002:0005.\r\n");
    EXPECT_EQ(failed.err, "tolvanex: e.dat: Input/output error\n");
    plain[1].resize(kCut);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path(names[i])), i < 4 ? Encrypted(plain[i]) : plain[i]), -1)
            << names[i];

    const ProcessResult again = RunTolvanex({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, Loaded() + SkippedAsFinished("a.dat") + SkippedAsFinished("b.dat") +
                             SkippedAsFinished("c.dat") + SkippedAsFinished("d.dat") +
                             Encrypting("e.dat", 1000) + "Done.\r\n");
    EXPECT_EQ(again.err, "");
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path(names[i])), Encrypted(plain[i])), -1) << names[i];
    EXPECT_TRUE(Journals("state").empty());
}

}  // namespace
