// The ledger through the real binary: what a later run refuses, --again, the switch, a file
// changed since, one run's own passes, a ledger that cannot be trusted, --check, and a kill
// during an append. Every file and the state folder are compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fault_run.h"
#include "ledger/format.h"
#include "ledger/store.h"
#include "ledger/tag.h"
#include "process_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

const std::string kAgainText = "holds what an encryption made; give --again to encrypt it once more";
const std::string kOtherText = "was encrypted with other keys";
const std::string kDecryptedText = "was decrypted already";

// keys.bin and other.bin, and state/ as every child's XDG_STATE_HOME.
class Ledger : public KeyedDirTest {
  protected:
    void SetUp() override {
        KeyedDirTest::SetUp();
        otherTables = RandomBytes(40960, 12);
        WriteFileBytes(Path("other.bin"), otherTables);
        SetTestStateHome(Path("state"));
    }
    void TearDown() override {
        SetTestStateHome("");
        unsetenv("TOLVANEX_LEDGER");
        KeyedDirTest::TearDown();
    }
    std::string Crypt(const std::string& tablesUsed, const std::string& data, bool decrypting) const {
        return CryptWhole(tablesUsed, DefaultVector(), data, decrypting);
    }
    ProcessResult Run(const std::vector<std::string>& lead, const std::string& keys, const char* direction,
                      const std::vector<std::string>& files) {
        std::vector<std::string> args = lead;
        args.insert(args.end(), {kKeyFileNotRead, keys, direction});
        args.insert(args.end(), files.begin(), files.end());
        return RunTolvanex(args, dir);
    }
    ProcessResult Run(const std::string& keys, const char* direction, const std::vector<std::string>& files) {
        return Run({}, keys, direction, files);
    }
    // Every file of the state folder and its bytes.
    std::map<std::string, std::string> State() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : DirectoryNames(Path("state/tolvanex")))
            files[name] = ReadFileBytes(Path("state/tolvanex/" + name));
        return files;
    }
    std::string Ledgered() const { return Path("state/tolvanex/ledger"); }
    static std::string Pass(const std::string& name, std::size_t size, bool decrypting) {
        return std::string(decrypting ? "Decrypting " : "Encrypting ") + name + "\r\n" +
               FinalRowLine(size, decrypting);
    }
    static std::string Skip(const std::string& name, const std::string& text) {
        return "Skipping " + name + ": it " + text + ".\r\n";
    }

    std::string otherTables;
};

// The files of one run: one named alone (rewritten alone), or three (a batch, one of them
// streamed through a worker's buffer).
const std::vector<std::vector<std::string>> kForms = {{"a.dat"}, {"a.dat", "b.dat", "s.dat"}};
const std::map<std::string, std::size_t> kSizes = {{"a.dat", 100}, {"b.dat", 5000}, {"s.dat", 300 << 10}};

TEST_F(Ledger, ALaterRunRefusesWhatAnEarlierOneMade) {
    struct Step {
        const char* what;
        const char* keys;
        bool decrypting;
        std::vector<std::string> lead;
        const std::string* refusal;  // null: the pass is made
    };
    const std::vector<Step> steps = {
        {"encrypt", "keys.bin", false, {}, nullptr},
        {"encrypt twice", "keys.bin", false, {}, &kAgainText},
        {"decrypt with other keys", "other.bin", true, {}, &kOtherText},
        {"decrypt", "keys.bin", true, {}, nullptr},
        {"decrypt twice", "keys.bin", true, {}, &kDecryptedText},
        {"decrypt twice with other keys", "other.bin", true, {}, &kDecryptedText},
        {"encrypt what was decrypted", "keys.bin", false, {}, nullptr},
        {"encrypt again, asked for", "keys.bin", false, {"--again"}, nullptr},
        {"decrypt the second encryption", "keys.bin", true, {}, nullptr},
        {"decrypt the first", "keys.bin", true, {}, nullptr},
    };
    for (const std::vector<std::string>& files : kForms) {
        SCOPED_TRACE(std::to_string(files.size()) + " file(s)");
        RemoveTree(Path("state"));
        std::map<std::string, std::string> now;
        for (const std::string& name : files) {
            now[name] = RandomBytes(kSizes.at(name), static_cast<unsigned>(name[0]));
            WriteFileBytes(Path(name), now[name]);
        }
        const std::map<std::string, std::string> plain = now;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const ProcessResult r = Run(step.lead, step.keys, step.decrypting ? "D" : "E", files);
            std::string out = Loaded(step.keys), err;
            for (const std::string& name : files) {
                if (step.refusal != nullptr) {
                    out += Skip(name, *step.refusal);
                    err += "tolvanex: " + name + " " + *step.refusal + "\n";
                } else {
                    out += Pass(name, now[name].size(), step.decrypting);
                    now[name] = Crypt(std::string(step.keys) == "keys.bin" ? tables : otherTables, now[name],
                                      step.decrypting);
                }
            }
            EXPECT_EQ(r.status, step.refusal != nullptr ? 1 : 0) << r.err;
            EXPECT_EQ(r.out, out + "Done.\r\n");
            EXPECT_EQ(r.err, err);
            for (const std::string& name : files) EXPECT_EQ(ReadFileBytes(Path(name)), now[name]) << name;
        }
        for (const std::string& name : files) EXPECT_EQ(now[name], plain.at(name)) << name;
    }
}

TEST_F(Ledger, TheSwitchLeavesEverythingAsWithoutALedger) {
    const std::string plain = RandomBytes(700, 5);
    WriteFileBytes(Path("a.dat"), plain);
    ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
    const std::map<std::string, std::string> state = State();
    setenv("TOLVANEX_LEDGER", "off", 1);
    const ProcessResult r = Run("keys.bin", "E", {"a.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(Path("a.dat")), Crypt(tables, Crypt(tables, plain, false), false));
    EXPECT_EQ(State(), state);
    // Nothing is made either where there was no ledger.
    RemoveTree(Path("state"));
    ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
    EXPECT_EQ(DirectoryNames(Path("state/tolvanex")), std::vector<std::string>{".lock"});
    // Any other value keeps it, with a word.
    setenv("TOLVANEX_LEDGER", "maybe", 1);
    const ProcessResult kept = Run("keys.bin", "E", {"a.dat"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err,
              "tolvanex: warning: TOLVANEX_LEDGER=maybe is neither on nor off; the ledger is used\n");
    EXPECT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 1);
}

TEST_F(Ledger, AFileChangedSinceItsPassIsNotKnown) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{9999}}) {
        SCOPED_TRACE("changed at " + std::to_string(at));
        RemoveTree(Path("state"));
        const std::string plain = RandomBytes(10000, 6);
        WriteFileBytes(Path("a.dat"), plain);
        ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
        std::string changed = ReadFileBytes(Path("a.dat"));
        changed[at] = static_cast<char>(changed[at] ^ 1);
        WriteFileBytes(Path("a.dat"), changed);
        const ProcessResult r = Run("keys.bin", "E", {"a.dat"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFileBytes(Path("a.dat")), Crypt(tables, changed, false));
    }
}

// A file that two specs match, or two names of one file, gets both passes in one run, also
// where an earlier run made what the first pass makes (the cipher gives the same bytes).
TEST_F(Ledger, OneRunNeverRefusesWhatItMadeItself) {
    const std::string plain = RandomBytes(3000, 7);
    WriteFileBytes(Path("a.dat"), plain);
    ASSERT_EQ(link(Path("a.dat").c_str(), Path("l.dat").c_str()), 0);
    ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
    WriteFileBytes(Path("a.dat"), plain);
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"a.dat", "a.dat"}, std::vector<std::string>{"a.dat", "l.dat", "b.dat"}}) {
        WriteFileBytes(Path("a.dat"), plain);
        WriteFileBytes(Path("b.dat"), plain);
        const ProcessResult r = Run("keys.bin", "E", files);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(Path("a.dat")), Crypt(tables, Crypt(tables, plain, false), false));
    }
}

TEST_F(Ledger, ALedgerThatCannotBeTrustedIsNotUsedAndNothingBreaks) {
    struct Case {
        const char* what;
        void (*spoil)(const std::string& folder);
        bool refused;        // the earlier record still counts
        const char* warned;  // the warning's reason after the path, null for none
    };
    const std::vector<Case> cases = {
        {"a record damaged",
         [](const std::string& f) {
             std::string bytes = ReadFileBytes(f + "/ledger");
             bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
             WriteFileBytes(f + "/ledger", bytes, 0600);
         },
         false, "ledger does not check at record 1; move it away to start a new one"},
        {"another program's file",
         [](const std::string& f) { WriteFileBytes(f + "/ledger", std::string(100, 'x'), 0600); }, false,
         "ledger is no ledger of this version of the program; move it away to start a new one"},
        {"cut inside its last record",
         [](const std::string& f) { ASSERT_EQ(truncate((f + "/ledger").c_str(), 16 + 48 + 30), 0); }, true,
         nullptr},
        {"writable by others", [](const std::string& f) { chmod((f + "/ledger").c_str(), 0666); }, false,
         "ledger is writable by other users"},
        {"its secret readable by others",
         [](const std::string& f) { chmod((f + "/ledger.secret").c_str(), 0644); }, false,
         "ledger.secret is open to other users"},
        {"another user's",
         [](const std::string& f) { ASSERT_EQ(chown((f + "/ledger").c_str(), 65534, 65534), 0); }, false,
         "ledger belongs to another user"},
        {"its secret missing", [](const std::string& f) { unlink((f + "/ledger.secret").c_str()); }, false,
         nullptr},
    };
    const std::string folder = Path("state/tolvanex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && geteuid() != 0) continue;  // chown needs root
        RemoveTree(Path("state"));
        const std::string plain = RandomBytes(600, 8), other = RandomBytes(600, 9);
        WriteFileBytes(Path("a.dat"), plain);
        WriteFileBytes(Path("b.dat"), other);
        ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
        ASSERT_EQ(Run("keys.bin", "E", {"b.dat"}).status, 0);
        c.spoil(folder);
        const std::map<std::string, std::string> spoilt = State();
        const ProcessResult r = Run("keys.bin", "E", {"a.dat"});
        const std::string cipher = Crypt(tables, plain, false);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.err;
        EXPECT_EQ(ReadFileBytes(Path("a.dat")), c.refused ? cipher : Crypt(tables, cipher, false));
        std::string err = c.refused ? "tolvanex: a.dat " + kAgainText + "\n" : "";
        if (c.warned != nullptr) {
            err = "tolvanex: warning: the ledger is not used (" + folder + "/" + c.warned +
                  "): this run neither refuses nor remembers what it rewrites\n";
            // Never trusted, so never written.
            EXPECT_EQ(State(), spoilt);
        }
        if (std::string(c.what) == "its secret missing")
            err = "tolvanex: warning: " + folder +
                  "/ledger is started afresh: its secret was missing, and what it held cannot be read "
                  "without it\n";
        EXPECT_EQ(r.err, err);
    }
}

TEST_F(Ledger, CheckReadsOnlyAndTellsEachFile) {
    const std::vector<std::string> names = {"e.dat", "o.dat", "d.dat", "n.dat", "t.dat"};
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteFileBytes(Path(names[i]), RandomBytes(2000 + i, static_cast<unsigned>(20 + i)));
    ASSERT_EQ(Run("keys.bin", "E", {"e.dat", "d.dat"}).status, 0);
    ASSERT_EQ(Run("other.bin", "E", {"o.dat"}).status, 0);
    ASSERT_EQ(Run("keys.bin", "D", {"d.dat"}).status, 0);
    WriteFileBytes(Path("t.dat"), std::string(10, 't'));  // too short to be known
    chmod(Path("e.dat").c_str(), 0444);                   // read-only is fine
    std::map<std::string, std::string> files;
    for (const std::string& name : DirectoryNames(dir))
        if (name != "state") files[name] = ReadFileBytes(Path(name));
    const std::map<std::string, std::string> state = State();
    struct Case {
        std::vector<std::string> args;
        const char* encrypted;
        const char* other;
    };
    const std::vector<Case> cases = {
        {{"--check"}, "encrypted", "encrypted"},
        {{"--check", "--internal-key", "keys.bin"}, "encrypted with these keys", "encrypted with other keys"},
        {{"--check", "--internal-key=other.bin"}, "encrypted with other keys", "encrypted with these keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back("?.dat");
        const ProcessResult r = RunTolvanex(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "d.dat: decrypted\ne.dat: " + std::string(c.encrypted) +
                             "\nn.dat: not known\no.dat: " + c.other + "\nt.dat: not known\n");
        EXPECT_EQ(r.err, "");
        args = c.args;
        args.insert(args.end(), {"e.dat", "d.dat"});
        EXPECT_EQ(RunTolvanex(args, dir).status, 0);
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFileBytes(Path(name)), bytes) << name;
    EXPECT_EQ(State(), state);
    // Where no state folder is, none is made.
    SetTestStateHome(Path("fresh"));
    const ProcessResult r = RunTolvanex({"--check", "e.dat"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "e.dat: not known\n");
    EXPECT_NE(access(Path("fresh").c_str(), F_OK), 0);
}

TEST_F(Ledger, ADryRunPrintsTheRefusalsAndWritesNothingToTheLedger) {
    const std::string plain = RandomBytes(900, 10);
    WriteFileBytes(Path("a.dat"), plain);
    ASSERT_EQ(Run("keys.bin", "E", {"a.dat"}).status, 0);
    const std::string cipher = ReadFileBytes(Path("a.dat"));
    const std::map<std::string, std::string> state = State();
    const ProcessResult r = Run({"-n"}, "keys.bin", "E", {"a.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(Skip("a.dat", kAgainText)), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(Path("a.dat")), cipher);
    EXPECT_EQ(State()["ledger"], state.at("ledger"));
}

// A run killed inside its append to the ledger leaves a torn record, which the next run
// reads past without a word: what was recorded before counts, the torn one does not.
TEST_F(Ledger, AKillDuringAnAppendLeavesALedgerTheNextRunReads) {
    const std::string x = RandomBytes(800, 11), y = RandomBytes(800, 12);
    WriteFileBytes(Path("x.dat"), x);
    WriteFileBytes(Path("y.dat"), y);
    ASSERT_EQ(Run("keys.bin", "E", {"x.dat"}).status, 0);
    const std::string before = ReadFileBytes(Ledgered());
    RunningProcess p = StartTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "y.dat"}, dir,
                                              "pwrite:1:short=20,pwrite:2:stop", "*ledger");
    ASSERT_TRUE(WaitUntilStopped(p));
    kill(-p.pid, SIGKILL);
    FinishProcess(p);
    const std::string torn = ReadFileBytes(Ledgered());
    ASSERT_EQ(torn.size(), before.size() + 20);
    EXPECT_EQ(torn.substr(0, before.size()), before);
    const std::string yCipher = Crypt(tables, y, false);
    ASSERT_EQ(ReadFileBytes(Path("y.dat")), yCipher);  // durable before its record

    // The same command again: the journal of the killed run knows y.dat finished (and the
    // ledger takes it as this run's); x.dat is refused as before.
    const ProcessResult again = Run("keys.bin", "E", {"y.dat"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, Loaded() + "Skipping y.dat: the interrupted run finished it.\r\nDone.\r\n");
    const ProcessResult r = Run("keys.bin", "E", {"x.dat", "y.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvanex: x.dat " + kAgainText + "\ntolvanex: y.dat " + kAgainText + "\n");
    EXPECT_EQ(ReadFileBytes(Path("x.dat")), Crypt(tables, x, false));
    EXPECT_EQ(ReadFileBytes(Path("y.dat")), yCipher);
    // The torn record was cut off before the next append: every record whole again.
    EXPECT_EQ((ReadFileBytes(Ledgered()).size() - 16) % 48, 0u);
    const ProcessResult check = RunTolvanex({"--check", "x.dat", "y.dat"}, dir);
    EXPECT_EQ(check.out, "x.dat: encrypted\ny.dat: encrypted\n");
    EXPECT_EQ(check.status, 0);
}

// A ledger at its bound: the run's record pushes it past, and at the run's end it is
// compacted to the newest records, written a piece at a time (more than one piece), the
// oldest dropped and a repeated record kept once, at its newest place.
TEST_F(Ledger, ALedgerPastItsBoundIsCompactedToTheNewestRecords) {
    const std::string x = RandomBytes(900, 31), y = RandomBytes(900, 32);
    WriteFileBytes(Path("x.dat"), x);
    WriteFileBytes(Path("y.dat"), y);
    ASSERT_EQ(Run("keys.bin", "E", {"x.dat"}).status, 0);
    const std::string secretBytes = ReadFileBytes(Path("state/tolvanex/") + kSecretName);
    ASSERT_EQ(secretBytes.size(), kLedgerSecretBytes);
    std::uint8_t secret[kLedgerSecretBytes];
    std::memcpy(secret, secretBytes.data(), sizeof secret);
    LedgerKeys keys;
    DeriveLedgerKeys(secret, keys);
    std::string ledger = ReadFileBytes(Ledgered());
    ASSERT_EQ(ledger.size(), kLedgerHeaderBytes + kLedgerRecordBytes);  // x.dat's, the oldest
    // Fillers up to the bound; the first of them again as the newest.
    const std::string random = RandomBytes(32 * (kLedgerCompactAt - 1), 33);
    std::vector<LedgerEntry> fillers(kLedgerCompactAt - 1);
    for (std::size_t i = 0; i < fillers.size(); ++i) {
        std::memcpy(fillers[i].tag.data(), random.data() + 32 * i, 16);
        std::memcpy(fillers[i].keys.data(), random.data() + 32 * i + 16, 16);
        fillers[i].decrypting = i % 2 == 1;
    }
    fillers.back() = fillers.front();
    std::string records(fillers.size() * kLedgerRecordBytes, '\0');
    for (std::size_t i = 0; i < fillers.size(); ++i)
        EncodeLedgerEntry(fillers[i], keys.recordSeed,
                          reinterpret_cast<std::uint8_t*>(&records[i * kLedgerRecordBytes]));
    WriteFileBytes(Ledgered(), ledger + records);

    const ProcessResult r = Run("keys.bin", "E", {"y.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Kept: the fillers but the first (repeated as the newest) and the oldest ones beyond
    // the count kept, then y.dat's.
    const std::size_t kept = kLedgerKeep - 1;
    const std::string compacted = ReadFileBytes(Ledgered());
    ASSERT_EQ(compacted.size(), kLedgerHeaderBytes + kLedgerKeep * kLedgerRecordBytes);
    EXPECT_EQ(compacted.substr(0, kLedgerHeaderBytes), ledger.substr(0, kLedgerHeaderBytes));
    EXPECT_TRUE(compacted.substr(kLedgerHeaderBytes, kept * kLedgerRecordBytes) ==
                records.substr(records.size() - kept * kLedgerRecordBytes));
    const ProcessResult check = RunTolvanex({"--check", "x.dat", "y.dat"}, dir);
    EXPECT_EQ(check.out, "x.dat: not known\ny.dat: encrypted\n");
    EXPECT_EQ(ReadFileBytes(Path("y.dat")), Crypt(tables, y, false));
}

}  // namespace
