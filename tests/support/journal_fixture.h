// The fixtures of the run journal's end-to-end tests: a temporary folder with two internal
// key files, a data folder, and a state folder of its own for every run; and a run over a
// big file stopped by a failing write.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "reference_cipher.h"
#include "state_home.h"
#include "temp_dir_test.h"

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Cipher feedback over a whole file with the independent reference transcription.
inline std::string ReferenceCrypt(const InternalKeys& tables, const std::string& data, bool decrypting) {
    FeedbackRegister feedback;
    const InitVector iv = DefaultVector();
    std::copy(iv.begin(), iv.end(), feedback.begin());
    std::string out = data;
    CipherBlock in{};
    for (std::size_t off = 0; off < data.size(); off += 16) {
        const std::size_t n = std::min<std::size_t>(16, data.size() - off);
        in.fill(0);
        std::memcpy(in.data(), data.data() + off, n);
        const CipherBlock result = reference::CryptBlock(tables, feedback, decrypting, in, n);
        std::memcpy(out.data() + off, result.data(), n);
    }
    return out;
}

// keys.bin and other.bin (random tables), data/ where the runs work, and state/ as every
// child's XDG_STATE_HOME.
class Journal : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        tables = RandomBytes(40960, 31);
        otherTables = RandomBytes(40960, 32);
        WriteFileBytes(Path("keys.bin"), tables);
        WriteFileBytes(Path("other.bin"), otherTables);
        mkdir(Path("data").c_str(), 0755);
        SetTestStateHome(Path("state"));
    }
    void TearDown() override {
        SetTestStateHome("");
        TempDirTest::TearDown();
    }
    std::string Data(const std::string& name) const { return Path("data/" + name); }
    // What one pass with keys.bin makes of `data`.
    std::string Reference(const std::string& data, bool decrypting) const {
        static const InternalKeys keys = TablesFromBytes(tables);
        return ReferenceCrypt(keys, data, decrypting);
    }
    // The journals in the state folder (not the ledger beside them).
    std::vector<std::string> Journals() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(Path("state/tolvanex").c_str())) {
            while (const dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "run-", 4) == 0) names.emplace_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    ProcessResult Run(const std::string& keys, const std::string& direction, const std::string& spec) {
        return RunTolvanex({kKeyFileNotRead, keys, direction, spec}, Path("data"));
    }

    std::string tables;
    std::string otherTables;
};

// Stops a run over data/big (and data/next after it) with a failing write: the journal keeps
// the record of big; `left` is what big holds then.
class JournalAfterFailure : public Journal {
  protected:
    void Interrupt(bool decrypting, const char* fault = "pwrite:3:EIO", int status = 160) {
        if (plain.empty()) {
            plain = RandomBytes(10 * kMiB + 3, 41);
            cipher = Reference(plain, false);
        }
        WriteFileBytes(Data("big"), decrypting ? cipher : plain);
        WriteFileBytes(Data("next"), "the next file");
        // Encryption writes 1 MiB chunks, decryption 4 MiB: the third write fails either way
        // (by default).
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "../keys.bin", decrypting ? "D" : "E", "big", "next"},
                                 Path("data"), fault, "*big");
        ASSERT_EQ(r.status, status) << r.err;
        ASSERT_EQ(Journals().size(), 1u);
        left = ReadFileBytes(Data("big"));
    }
    std::string plain, cipher, left;
};
