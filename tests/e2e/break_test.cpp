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

TEST(Breaks, EverySignalOnceAndTwiceNeverTearsAFile) {
    const std::string dir = MakeTempDir();
    const std::string tables = RandomBytes(40960, 17);
    WriteFileBytes(dir + "/keys.bin", tables);
    const std::string plain = RandomBytes(32 << 20, 9);
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    const std::string head = TitleBoxBytes() + "Internal keys read in from keys.bin\r\nEncrypting big\r\n";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (int breaks : {1, 2}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " x" + std::to_string(breaks));
            WriteFileBytes(dir + "/big", plain);
            WriteFileBytes(dir + "/next", "second file");
            RunningProcess p = StartTolvanex({"k", "keys.bin", "E", "big", "next"}, dir);
            ASSERT_TRUE(WaitForOutput(p, "bytes encrypted.", 20));
            for (int i = 0; i < breaks; ++i) {
                if (i > 0) usleep(20000);  // two signals sent at once would merge into one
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
                EXPECT_EQ(FirstDifference(now, cipher), -1);
                AppendProgressRows(rows, 0, plain.size(), false);
                FormatProgressRow(rows, static_cast<long long>(plain.size()), false, true);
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
            AppendProgressRows(rows, 0, split, false);
            EXPECT_EQ(FirstDifference(p.out, head + rows + "^C\r\n"), -1);
            EXPECT_EQ(FirstDifference(now.substr(0, split), cipher.substr(0, split)), -1);
            EXPECT_EQ(FirstDifference(now.substr(split), plain.substr(split)), -1);
        }
    }
    RemoveTree(dir);
}

}  // namespace
