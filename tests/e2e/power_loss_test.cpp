// Power cuts at many points of a run (tests/fault/power_loss_shim.cpp): what was written
// since the last flush is partly lost, sector by sector, in the data files and in the
// journal alike; the same command then leaves every file exactly one whole pass. With the
// shim's metadata model the cut also takes back modification times that no fsync made
// durable and folder entries that no flush of their folder did.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "expected_cipher.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

constexpr int kCutStatus = 86;

// What a cut loses: the bytes written since the last flush, or (Metadata) also the time
// stamps and folder entries that were not made durable.
enum class CutModel { Data, Metadata };

// Where the metadata model keeps replaced and unlinked files: beside the test's files.
std::string SpareFolder(const std::string& cwd) { return cwd + "/.cut-spare"; }

// Runs `program` with the power cut at write or flush number `n` (counted as the shim counts).
ProcessResult RunProgramWithCut(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, long n, unsigned seed, CutModel model) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan != nullptr ? asan : "";
    const std::string order =
        std::to_string(n) + ":" + std::to_string(seed) + (model == CutModel::Metadata ? ":metadata" : "");
    setenv("LD_PRELOAD", TOLVANEX_POWER_LOSS_SHIM, 1);
    setenv("TOLVANEX_POWER_CUT", order.c_str(), 1);
    setenv("TOLVANEX_POWER_CUT_SPARE", SpareFolder(cwd).c_str(), 1);
    setenv("ASAN_OPTIONS",
           ((asanBefore.empty() ? "" : asanBefore + ":") + "verify_asan_link_order=0").c_str(), 1);
    ProcessResult r = RunProcess(program, args, cwd);
    unsetenv("LD_PRELOAD");
    unsetenv("TOLVANEX_POWER_CUT");
    unsetenv("TOLVANEX_POWER_CUT_SPARE");
    if (asan != nullptr)
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    return r;
}

// Runs the program with the power cut at write or flush number `n`: any run, a first one or
// one that resumes.
ProcessResult RunWithCut(const std::vector<std::string>& args, const std::string& cwd, long n, unsigned seed,
                         CutModel model = CutModel::Data) {
    return RunProgramWithCut(TOLVANEX_BINARY, args, cwd, n, seed, model);
}

// A test folder whose runs keep their journals in its state/ (as the same user's runs would).
class CutDirTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetTestStateHome(Path("state"));
    }
    void TearDown() override {
        SetTestStateHome("");
        TempDirTest::TearDown();
    }
    bool NoJournal() const {
        bool none = true;
        if (DIR* d = opendir(Path("state/tolvanex").c_str())) {
            while (const dirent* e = readdir(d))
                none = none && (e->d_name[0] == '.' || IsLedgerFile(e->d_name));
            closedir(d);
        }
        return none;
    }
};

struct CutCase {
    const char* name;
    bool decrypting;
    bool together;  // one wildcard for all the files (its small ones go in one batch)
    bool alone;     // one file alone, across five chunks (a decryption records its last ahead)
};

class PowerCut : public CutDirTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCut, TheSameCommandFinishesTheRunAfterACutAtAnyWriteOrFlush) {
    const bool decrypting = GetParam().decrypting;
    const std::string tables = RandomBytes(40960, 51);
    WriteFileBytes(Path("keys.bin"), tables);
    // One file across several chunks and a few small ones, or one file alone.
    std::map<std::string, std::string> before, after;
    const std::pair<const char*, std::size_t> files[] = {
        {"a", (GetParam().alone ? 17 : 9) * (std::size_t{1} << 20) + 5},
        {"b", 0},
        {"c", 17},
        {"d", 4096},
        {"e", 700}};
    unsigned seed = 60;
    for (const auto& [name, size] : files) {
        if (GetParam().alone && before.size() == 1) break;
        const std::string plain = RandomBytes(size, seed++);
        const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
        before[name] = decrypting ? cipher : plain;
        after[name] = decrypting ? plain : cipher;
    }
    std::vector<std::string> run = {kKeyFileNotRead, "keys.bin", decrypting ? "D" : "E"};
    if (GetParam().together) {
        run.push_back("?");
    } else if (GetParam().alone) {
        run.push_back("a");
    } else {
        run.insert(run.end(), {"a", "b", "c", "d", "e"});
    }
    auto Reset = [&] {
        for (const auto& [name, bytes] : before) WriteFileBytes(Path(name), bytes);
    };
    // Every write or flush of the first hundred, then every seventh, until runs end before
    // their cut. (How many flushes a run makes depends on when the background ones end, so
    // one run that ends before its cut does not yet mean that all do.)
    int ended = 0;
    for (long n = 1; ended < 8; n += n < 100 ? 1 : 7) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        Reset();
        const ProcessResult cut = RunWithCut(run, dir, n, static_cast<unsigned>(n * 7919));
        if (cut.status == 0) {
            ++ended;
            continue;
        }
        ended = 0;
        ASSERT_EQ(cut.status, kCutStatus) << cut.err;
        const ProcessResult again = RunTolvanex(run, dir);
        ASSERT_EQ(again.status, 0) << again.err;
        ASSERT_EQ(again.err, "");
        for (const auto& [name, bytes] : after) {
            const std::string now = ReadFileBytes(Path(name));
            ASSERT_EQ(now.size(), bytes.size()) << name;
            ASSERT_EQ(FirstDifference(now, bytes), -1) << name;
        }
        ASSERT_TRUE(NoJournal()) << again.out;
        ASSERT_LT(n, 5000) << "the cut never came after the run's end";
    }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PowerCut,
                         ::testing::Values(CutCase{"Encrypting", false, false, false},
                                           CutCase{"Decrypting", true, false, false},
                                           CutCase{"DecryptingAlone", true, false, true},
                                           CutCase{"EncryptingTogether", false, true, false},
                                           CutCase{"DecryptingTogether", true, true, false}),
                         [](const ::testing::TestParamInfo<CutCase>& param) { return param.param.name; });

// A time long before any run, given to the fixtures so that a time put back shows.
constexpr time_t kOldTime = 978307200;  // 2001-01-01

void Age(const std::string& path) {
    const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

time_t ModificationTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The shim itself, on a helper that makes plain file changes: what it takes back at the cut.
using PowerCutModel = CutDirTest;

TEST_F(PowerCutModel, TakesBackAtRandomTheEntryChangesThatNoFolderFlushCovered) {
    for (const bool flushed : {false, true}) {
        // How often each change was found taken back: new, rename, unlink, link.
        int undone[4] = {};
        constexpr int kSeeds = 24;
        for (unsigned seed = 1; seed <= kSeeds; ++seed) {
            SCOPED_TRACE((flushed ? "folder flushed, seed " : "seed ") + std::to_string(seed));
            for (const char* name : {"new", "twin", "old", "target", "gone", "src", "marker"})
                unlink(Path(name).c_str());
            for (const char* name : {"old", "target", "gone", "src", "marker"})
                WriteFileBytes(Path(name), name);
            std::vector<std::string> steps = {"create:new", "rename:old:target", "unlink:gone",
                                              "link:src:twin"};
            if (flushed) steps.push_back("syncdir");
            steps.push_back("write:marker:x");  // the cut comes instead of it
            const ProcessResult r =
                RunProgramWithCut(POWER_CUT_PROBE_BINARY, steps, dir, static_cast<long>(steps.size()), seed,
                                  CutModel::Metadata);
            ASSERT_EQ(r.status, kCutStatus) << r.err;
            ASSERT_EQ(ReadFileBytes(Path("marker")), "marker");
            // Each change is either on the disk or wholly taken back.
            undone[0] += Exists(Path("new")) ? 0 : 1;
            if (Exists(Path("old"))) {
                ++undone[1];
                ASSERT_EQ(ReadFileBytes(Path("old")), "old");
                ASSERT_EQ(ReadFileBytes(Path("target")), "target");
            } else {
                ASSERT_EQ(ReadFileBytes(Path("target")), "old");
            }
            if (Exists(Path("gone"))) {
                ++undone[2];
                ASSERT_EQ(ReadFileBytes(Path("gone")), "gone");
            }
            if (Exists(Path("twin"))) {
                ASSERT_EQ(Inode(Path("twin")), Inode(Path("src")));
            } else {
                ++undone[3];
            }
            ASSERT_EQ(DirectoryNames(SpareFolder(dir)), std::vector<std::string>{});
        }
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("change " + std::to_string(i));
            if (flushed) {
                EXPECT_EQ(undone[i], 0);
            } else {
                EXPECT_GT(undone[i], 0);
                EXPECT_LT(undone[i], kSeeds);
            }
        }
    }
}

TEST_F(PowerCutModel, PutsBackTheModificationTimeThatOnlyFdatasyncSaw) {
    for (const CutModel model : {CutModel::Data, CutModel::Metadata}) {
        const bool metadata = model == CutModel::Metadata;
        SCOPED_TRACE(metadata ? "metadata model" : "data model");
        for (const char* name : {"synced", "full", "marker"}) {
            WriteFileBytes(Path(name), "old bytes");
            Age(Path(name));
        }
        const ProcessResult r = RunProgramWithCut(
            POWER_CUT_PROBE_BINARY,
            {"write:synced:new", "datasync:synced", "write:full:new", "fsync:full", "write:marker:x"}, dir, 5,
            1, model);
        ASSERT_EQ(r.status, kCutStatus) << r.err;
        // The flushed bytes stay either way; only fsync keeps the new time.
        EXPECT_EQ(ReadFileBytes(Path("synced")), "new bytes");
        EXPECT_EQ(ReadFileBytes(Path("full")), "new bytes");
        EXPECT_EQ(ModificationTime(Path("synced")) == kOldTime, metadata);
        EXPECT_NE(ModificationTime(Path("full")), kOldTime);
    }
}

// The program under the metadata model: a finished file is known by its content (its time
// stamp may come back old), a file by its identity (its name may be one a cut took back),
// and a file named twice gets its two passes whatever run is cut.

struct TwinCase {
    const char* name;
    bool decrypting;
    bool together;  // one wildcard for all the files, with the file named twice after it
};

// Files across two chunks and small ones; "a" is named twice, "l" is a second name of "c".
// Each file ends with one pass per name it was met under.
class TwinFiles : public CutDirTest {
  protected:
    void Make(bool decrypting, bool together) {
        tables = RandomBytes(40960, 52);
        WriteFileBytes(Path("keys.bin"), tables);
        const std::pair<const char*, std::size_t> files[] = {
            {"a", 4 * (std::size_t{1} << 20) + 5}, {"b", 17}, {"c", 4096}, {"d", 0}};
        unsigned seed = 70;
        for (const auto& [name, size] : files) {
            std::string bytes = RandomBytes(size, seed++);
            before[name] = bytes;
            const int passes = name[0] == 'a' || name[0] == 'c' ? 2 : 1;
            for (int i = 0; i < passes; ++i) bytes = CryptWhole(tables, DefaultVector(), bytes, decrypting);
            after[name] = bytes;
        }
        run = {kKeyFileNotRead, "keys.bin", decrypting ? "D" : "E"};
        if (together) {
            run.insert(run.end(), {"?", "a"});
        } else {
            run.insert(run.end(), {"a", "b", "c", "l", "d", "a"});
        }
    }
    // The files as they were before the first run, old enough that a time put back shows.
    void Reset() {
        for (const auto& [name, bytes] : before) WriteFileBytes(Path(name), bytes);
        unlink(Path("l").c_str());
        ASSERT_EQ(link(Path("c").c_str(), Path("l").c_str()), 0);
        for (const auto& [name, bytes] : before) Age(Path(name));
    }
    // A run without a cut finishes the job (unless `done`, the last run got to its end):
    // every file its passes, no journal left.
    void Finish(bool done = false) {
        ProcessResult again;
        again.status = 0;
        if (!done) again = RunTolvanex(run, dir);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        ASSERT_EQ(again.err, "");
        for (const auto& [name, bytes] : after) {
            const std::string now = ReadFileBytes(Path(name));
            ASSERT_EQ(now.size(), bytes.size()) << name;
            ASSERT_EQ(FirstDifference(now, bytes), -1) << name << "\n" << again.out;
        }
        ASSERT_EQ(Inode(Path("l")), Inode(Path("c")));
        ASSERT_TRUE(NoJournal()) << again.out;
    }

    std::string tables;
    std::map<std::string, std::string> before, after;
    std::vector<std::string> run;
};

class MetadataPowerCut : public TwinFiles, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(MetadataPowerCut, TheSameCommandFinishesTheRunAfterACutAtAnyWriteOrFlush) {
    Make(GetParam().decrypting, GetParam().together);
    // As the sweep above: every point of the first hundred, then every seventh, until runs
    // end before their cut.
    int ended = 0;
    for (long n = 1; ended < 8; n += n < 100 ? 1 : 7) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(Reset());
        const ProcessResult cut =
            RunWithCut(run, dir, n, static_cast<unsigned>(n * 7919), CutModel::Metadata);
        if (cut.status == 0) {
            ++ended;
            continue;
        }
        ended = 0;
        ASSERT_EQ(cut.status, kCutStatus) << cut.err;
        // Cut as its journal went, after "Done.": the run did its work, and typing the
        // command again would be asking for more passes.
        const bool done = cut.out.find("Done.\r\n") != std::string::npos && NoJournal();
        ASSERT_NO_FATAL_FAILURE(Finish(done));
        ASSERT_LT(n, 5000) << "the cut never came after the run's end";
    }
}

TEST_P(MetadataPowerCut, ARunThatResumesCanBeCutAsWell) {
    Make(GetParam().decrypting, GetParam().together);
    // Points of the first run spread over it; points of the resuming run at random.
    unsigned random = 12345;
    auto Next = [&](unsigned bound) {
        random = random * 1103515245u + 12345u;
        return static_cast<long>((random >> 8) % bound) + 1;
    };
    int bothCut = 0;
    for (const long n : {4L, 11L, 19L, 27L, 35L, 43L, 51L, 59L, 67L, 75L, 83L, 91L}) {
        const long m = Next(90);
        SCOPED_TRACE("first run cut at " + std::to_string(n) + ", second at " + std::to_string(m));
        ASSERT_NO_FATAL_FAILURE(Reset());
        const ProcessResult first = RunWithCut(run, dir, n, static_cast<unsigned>(n), CutModel::Metadata);
        // A first run that got to its end (or was cut as its journal went) leaves nothing to resume.
        if (first.status == 0 || (first.out.find("Done.\r\n") != std::string::npos && NoJournal())) continue;
        ASSERT_EQ(first.status, kCutStatus) << first.err;
        const ProcessResult second =
            RunWithCut(run, dir, m, static_cast<unsigned>(m * 31), CutModel::Metadata);
        ASSERT_TRUE(second.status == 0 || second.status == kCutStatus) << second.err;
        if (second.status == kCutStatus) ++bothCut;
        const bool done = second.out.find("Done.\r\n") != std::string::npos && NoJournal();
        ASSERT_NO_FATAL_FAILURE(Finish(second.status == 0 || done));
    }
    EXPECT_GE(bothCut, 4) << "too few pairs cut both runs: the points no longer fit the runs";
}

INSTANTIATE_TEST_SUITE_P(Twins, MetadataPowerCut,
                         ::testing::Values(TwinCase{"Encrypting", false, false},
                                           TwinCase{"DecryptingTogether", true, true}),
                         [](const ::testing::TestParamInfo<TwinCase>& param) { return param.param.name; });

using MetadataCut = CutDirTest;

// Cut while a file across several chunks is half done, the file renamed, the same wildcard
// again: the file is met by its identity among the matches and finished from its record.
TEST_F(MetadataCut, AFileRenamedAfterTheCutIsFinishedUnderItsNewName) {
    const std::string tables = RandomBytes(40960, 53);
    WriteFileBytes(Path("keys.bin"), tables);
    mkdir(Path("docs").c_str(), 0755);
    const std::string plain = RandomBytes(9 * (std::size_t{1} << 20) + 5, 80);
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    const std::vector<std::string> run = {kKeyFileNotRead, "keys.bin", "E", "docs/*"};
    // The first point, in steps of three, where the cut leaves the start rewritten and the end not.
    bool half = false;
    for (long n = 1; !half && n < 3000; n += 3) {
        unlink(Path("docs/report").c_str());
        RemoveTree(Path("state"));
        WriteFileBytes(Path("docs/report"), plain);
        Age(Path("docs/report"));
        const ProcessResult cut = RunWithCut(run, dir, n, static_cast<unsigned>(n), CutModel::Metadata);
        ASSERT_EQ(cut.status, kCutStatus) << "the run ended before its start was rewritten\n" << cut.err;
        const std::string now = ReadFileBytes(Path("docs/report"));
        half = now.compare(0, 4096, cipher, 0, 4096) == 0 &&
               now.compare(now.size() - 4096, 4096, plain, plain.size() - 4096, 4096) == 0;
    }
    ASSERT_TRUE(half);
    ASSERT_EQ(std::rename(Path("docs/report").c_str(), Path("docs/report.old").c_str()), 0);
    const ProcessResult again = RunTolvanex(run, dir);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ASSERT_EQ(again.err, "");
    const std::string now = ReadFileBytes(Path("docs/report.old"));
    ASSERT_EQ(now.size(), cipher.size());
    EXPECT_EQ(FirstDifference(now, cipher), -1) << again.out;
    EXPECT_EQ(DirectoryNames(Path("docs")), std::vector<std::string>{"report.old"});
    EXPECT_TRUE(NoJournal());
}

}  // namespace
