// Breaks while a file is rewritten, by each of the break signals, once and twice, with the
// console on a pipe: no torn block, no further file, "^C" and status 255.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "expected_cipher.h"
#include "process_run.h"
#include "run/progress.h"

namespace {

// Decryption runs several times faster than encryption, so it gets a larger file to have
// time for the second signal.
struct Direction {
    const char* argument;
    bool decrypting;
    std::size_t size;
};

class Breaks : public ::testing::TestWithParam<Direction> {};

TEST_P(Breaks, EverySignalOnceAndTwiceNeverTearsAFile) {
    const Direction& direction = GetParam();
    const bool decrypting = direction.decrypting;
    const std::string dir = MakeTempDir();
    const std::string tables = RandomBytes(40960, 17);
    WriteFileBytes(dir + "/keys.bin", tables);
    const std::string plain = RandomBytes(direction.size, 9);
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    // What the file holds before the run and what it should hold after it.
    const std::string& before = decrypting ? cipher : plain;
    const std::string& after = decrypting ? plain : cipher;
    const std::string head = TitleBoxBytes() + "Internal keys read in from keys.bin\r\n" +
                             (decrypting ? "Decrypting big\r\n" : "Encrypting big\r\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (int breaks : {1, 2}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " x" + std::to_string(breaks));
            WriteFileBytes(dir + "/big", before);
            WriteFileBytes(dir + "/next", "second file");
            RunningProcess p = StartTolvanex({"k", "keys.bin", direction.argument, "big", "next"}, dir);
            ASSERT_TRUE(WaitForOutput(p, decrypting ? "bytes decrypted." : "bytes encrypted.", 20));
            for (int i = 0; i < breaks; ++i) {
                // The second signal waits until the program has run since the first.
                if (i > 0) {
                    ASSERT_TRUE(WaitForFreshOutput(p, 20));
                }
                kill(p.pid, sig);
            }
            EXPECT_EQ(FinishProcess(p), 255);
            EXPECT_EQ(p.err, "");
            EXPECT_EQ(ReadFileBytes(dir + "/next"), "second file");
            const std::string now = ReadFileBytes(dir + "/big");
            ASSERT_EQ(now.size(), plain.size());
            std::string rows;
            if (breaks == 1) {
                // The file in hand is finished, with its final row; nothing else starts.
                EXPECT_EQ(FirstDifference(now, after), -1);
                AppendProgressRows(rows, 0, plain.size(), decrypting);
                FormatProgressRow(rows, static_cast<long long>(plain.size()), decrypting, true);
                EXPECT_EQ(FirstDifference(p.out, head + rows + "\r\n^C\r\n"), -1);
                continue;
            }
            // The row before "^C" gives the count; exactly that many bytes are ciphertext.
            ASSERT_GE(p.out.size(), 5u);
            const std::size_t rowStart = p.out.rfind('\r', p.out.size() - 5);
            ASSERT_NE(rowStart, std::string::npos);
            const long long count = std::atoll(p.out.substr(rowStart + 1, 9).c_str());
            EXPECT_EQ(count % 16, 0);
            EXPECT_LT(count, static_cast<long long>(plain.size()));
            const auto split = static_cast<std::size_t>(count);
            AppendProgressRows(rows, 0, split, decrypting);
            EXPECT_EQ(FirstDifference(p.out, head + rows + "^C\r\n"), -1);
            EXPECT_EQ(FirstDifference(now.substr(0, split), after.substr(0, split)), -1);
            EXPECT_EQ(FirstDifference(now.substr(split), before.substr(split)), -1);
        }
    }
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, Breaks,
                         ::testing::Values(Direction{"E", false, 32 << 20}, Direction{"D", true, 160 << 20}),
                         [](const ::testing::TestParamInfo<Direction>& param) {
                             return param.param.decrypting ? "Decrypting" : "Encrypting";
                         });

}  // namespace
