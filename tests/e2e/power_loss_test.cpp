// Power cuts at many points of a run (tests/fault/power_loss_shim.cpp): what was written
// since the last flush is partly lost, sector by sector, in the data files and in the
// journal alike; the same command then leaves every file exactly one whole pass.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "expected_cipher.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

constexpr int kCutStatus = 86;

// Runs the program with the power cut at write or flush number `n`.
ProcessResult RunWithCut(const std::vector<std::string>& args, const std::string& cwd, long n,
                         unsigned seed) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan != nullptr ? asan : "";
    setenv("LD_PRELOAD", TOLVANEX_POWER_LOSS_SHIM, 1);
    setenv("TOLVANEX_POWER_CUT", (std::to_string(n) + ":" + std::to_string(seed)).c_str(), 1);
    setenv("ASAN_OPTIONS",
           ((asanBefore.empty() ? "" : asanBefore + ":") + "verify_asan_link_order=0").c_str(), 1);
    ProcessResult r = RunTolvanex(args, cwd);
    unsetenv("LD_PRELOAD");
    unsetenv("TOLVANEX_POWER_CUT");
    if (asan != nullptr)
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    return r;
}

struct CutCase {
    const char* name;
    bool decrypting;
    bool together;  // one wildcard for all the files (its small ones go in one batch)
};

class PowerCut : public TempDirTest, public ::testing::WithParamInterface<CutCase> {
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
            while (const dirent* e = readdir(d)) none = none && e->d_name[0] == '.';
            closedir(d);
        }
        return none;
    }
};

TEST_P(PowerCut, TheSameCommandFinishesTheRunAfterACutAtAnyWriteOrFlush) {
    const bool decrypting = GetParam().decrypting;
    const std::string tables = RandomBytes(40960, 51);
    WriteFileBytes(Path("keys.bin"), tables);
    // One file across several chunks and a few small ones.
    std::map<std::string, std::string> before, after;
    const std::pair<const char*, std::size_t> files[] = {
        {"a", 9 * (std::size_t{1} << 20) + 5}, {"b", 0}, {"c", 17}, {"d", 4096}, {"e", 700}};
    unsigned seed = 60;
    for (const auto& [name, size] : files) {
        const std::string plain = RandomBytes(size, seed++);
        const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
        before[name] = decrypting ? cipher : plain;
        after[name] = decrypting ? plain : cipher;
    }
    std::vector<std::string> run = {"k", "keys.bin", decrypting ? "D" : "E"};
    if (GetParam().together) {
        run.push_back("?");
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
        ASSERT_TRUE(NoJournal());
        ASSERT_LT(n, 5000) << "the cut never came after the run's end";
    }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PowerCut,
                         ::testing::Values(CutCase{"Encrypting", false, false},
                                           CutCase{"Decrypting", true, false},
                                           CutCase{"EncryptingTogether", false, true},
                                           CutCase{"DecryptingTogether", true, true}),
                         [](const ::testing::TestParamInfo<CutCase>& param) { return param.param.name; });

}  // namespace
