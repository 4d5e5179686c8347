// Failing system calls on the data path and around the internal key file, injected with the
// preloaded shim: the report, the plain reason, the status and the exact bytes of every file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "pipeline/progress.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kAll = ~std::size_t{0};

// Where the run stops for the file in hand, which fixes what the console shows for it.
enum class Stage { Open, Rewrite, Close, None };

struct DataCase {
    const char* fault;  // TOLVANEX_FAULT, on the descriptors of b.dat only
    std::size_t size;   // length of b.dat
    int status;
    const char* report;  // the console's last line, without CR LF ("" when the run ends well)
    int reason;          // errno whose text ends the standard error line
    Stage stage;
    std::size_t stored;  // bytes of b.dat that are ciphertext afterwards (kAll: every byte)
};

constexpr std::size_t kBig = 3 * kMiB + 5;  // three full chunks and a short last block

// The probe open (O_PATH) is open 1, the real reopen through /proc is open 2; the probe's
// close is close 1, the final close is close 2.
const DataCase kDataCases[] = {
    {"open:1:EMFILE", kBig, 4, "Runtime error 004 at 0002:0001.", EMFILE, Stage::Open, 0},
    {"open:1:ENOENT", kBig, 2, "Runtime error 002 at 0002:0001.", ENOENT, Stage::Open, 0},
    {"open:2:EROFS", kBig, 150, "Runtime error 150 at 0002:0001.", EROFS, Stage::Open, 0},
    {"open:2:EIO", kBig, 162, "Runtime error 162 at 0002:0001.", EIO, Stage::Open, 0},
    {"open:2:EINTR", kBig, 0, "", 0, Stage::None, kAll},
    {"open:2:ENOENT", kBig, 0, "", 0, Stage::None, kAll},  // no /proc: reopened by name
    {"pread:1:EIO", kBig, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite, 0},
    {"pread:2:EIO", kBig, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite, kMiB},
    {"pread:2:short", kBig, 0, "", 0, Stage::None, kAll},
    {"pread:2:short=1000,pread:3:EIO", kBig, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite,
     kMiB},
    {"pread:2:EINTR", kBig, 0, "", 0, Stage::None, kAll},
    {"pread:2:EIO", kMiB, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite, kMiB},
    {"pwrite:1:EIO", kBig, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, 0},
    {"pwrite:2:EIO", kBig, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, kMiB},
    {"pwrite:2:EIO", kMiB + 1, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, kMiB},
    {"pwrite:2:ENOSPC", kBig, 101, "Runtime error 101 at 0002:0005.", ENOSPC, Stage::Rewrite, kMiB},
    {"pwrite:2:EDQUOT", kBig, 101, "Runtime error 101 at 0002:0005.", EDQUOT, Stage::Rewrite, kMiB},
    {"pwrite:2:EFBIG", kBig, 101, "Runtime error 101 at 0002:0005.", EFBIG, Stage::Rewrite, kMiB},
    {"pwrite:2:EROFS", kBig, 150, "Runtime error 150 at 0002:0005.", EROFS, Stage::Rewrite, kMiB},
    // A write that stops inside a block: the block gets its old bytes back, one write per
    // byte from its end, so that the count is exactly the rewritten front even when those
    // writes fail too.
    {"pwrite:2:short=524295,pwrite:3:ENOSPC", kBig, 101, "Runtime error 101 at 0002:0005.", ENOSPC,
     Stage::Rewrite, kMiB + 524288},
    {"pwrite:2:short=524295,pwrite:3:ENOSPC,pwrite:4:EIO", kBig, 101, "Runtime error 101 at 0002:0005.",
     ENOSPC, Stage::Rewrite, kMiB + 524295},
    {"pwrite:2:short=524295,pwrite:3:ENOSPC,pwrite:6:EIO", kBig, 101, "Runtime error 101 at 0002:0005.",
     ENOSPC, Stage::Rewrite, kMiB + 524288 + 5},
    {"pwrite:4:short=3,pwrite:5:EIO", kBig, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite,
     3 * kMiB},  // inside the file's short last block
    {"pwrite:3:zero", kBig, 101, "Runtime error 101 at 0002:0005.", ENOSPC, Stage::Rewrite, 2 * kMiB},
    {"pwrite:4:short=3", kBig, 0, "", 0, Stage::None, kAll},
    {"pwrite:1:EINTR", kBig, 0, "", 0, Stage::None, kAll},
    {"fdatasync:1:EIO", kBig, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
    {"fdatasync:1:ENOSPC", kBig, 101, "Runtime error 101 at 0002:0007.", ENOSPC, Stage::Close, kAll},
    {"fdatasync:1:EINVAL", kBig, 0, "", 0, Stage::None, kAll},  // a file system that cannot flush
    // A flush started in the background while the file is rewritten fails: the work goes
    // on, and the close reports it as it would a failing flush of its own.
    {"flushrequest:1:EIO", kBig, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
    {"flushrequest:2:ENOSPC", kBig, 101, "Runtime error 101 at 0002:0007.", ENOSPC, Stage::Close, kAll},
    {"flushrequest:1:EINVAL", kBig, 0, "", 0, Stage::None, kAll},
    {"close:1:EIO", kBig, 0, "", 0, Stage::None, kAll},  // the probe's close is not checked
    {"close:2:EIO", kBig, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
};

// The console of a run over a.dat, b.dat and c.dat (`a`, `b` and `c` bytes long) in which
// b.dat meets the fault of `t`.
std::string FaultRunConsole(const DataCase& t, std::size_t a, std::size_t b, std::size_t c) {
    std::string out =
        TitleBoxBytes() + "Internal keys read in from keys.bin\r\nEncrypting a.dat\r\n" + FinalRowLine(a);
    if (t.stage != Stage::Open) out += "Encrypting b.dat\r\n";
    // A failing file shows the exact count of its rewritten front, once, if any.
    if (t.stage == Stage::Rewrite && t.stored > 0)
        FormatProgressRow(out, static_cast<long long>(t.stored), false, false);
    if (t.stage == Stage::Close || t.stage == Stage::None) out += FinalRowLine(b);
    if (t.stage == Stage::None) return out + "Encrypting c.dat\r\n" + FinalRowLine(c) + "Done.\r\n";
    return out + t.report + "\r\n";
}

// b.dat (`now`) holds the ciphertext of exactly its first t.stored bytes and its old bytes
// after them.
void ExpectRewrittenFront(const DataCase& t, const std::string& now, const std::string& plain,
                          const std::string& cipher) {
    const std::size_t stored = std::min(t.stored, plain.size());
    ASSERT_EQ(now.size(), plain.size());
    EXPECT_EQ(FirstDifference(now.substr(0, stored), cipher.substr(0, stored)), -1);
    EXPECT_EQ(FirstDifference(now.substr(stored), plain.substr(stored)), -1);
}

class Faults : public KeyedDirTest {};

TEST_F(Faults, DataPathFailuresLeaveExactlyTheBlocksWritten) {
    const std::string a = RandomBytes(1000, 1);
    const std::string c = RandomBytes(77, 3);
    const std::string bigPlain = RandomBytes(kBig, 2);
    const std::string bigCipher = Encrypted(bigPlain);
    for (const DataCase& t : kDataCases) {
        SCOPED_TRACE(std::string(t.fault) + " on " + std::to_string(t.size) + " bytes");
        const std::string b = bigPlain.substr(0, t.size);
        const std::string bCipher = t.size == kBig ? bigCipher : Encrypted(b);
        WriteFileBytes(Path("a.dat"), a);
        WriteFileBytes(Path("b.dat"), b);
        WriteFileBytes(Path("c.dat"), c);
        // One file open at a time: b.dat is rewritten alone, chunk by chunk (files of a batch
        // below).
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "a.dat", "b.dat", "c.dat"}, dir, t.fault,
                                 "*b.dat", "", OneFileAtATime());

        EXPECT_EQ(r.status, t.status) << r.err;
        EXPECT_EQ(FirstDifference(r.out, FaultRunConsole(t, a.size(), b.size(), c.size())), -1)
            << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 120));
        EXPECT_EQ(r.err,
                  t.reason == 0 ? "" : "tolvanex: b.dat: " + std::string(std::strerror(t.reason)) + "\n");

        EXPECT_EQ(ReadFileBytes(Path("a.dat")), Encrypted(a));
        ExpectRewrittenFront(t, ReadFileBytes(Path("b.dat")), b, bCipher);
        EXPECT_EQ(ReadFileBytes(Path("c.dat")), t.stage == Stage::None ? Encrypted(c) : c);
    }
}

// The same failures on b.dat taken by one wildcard with a.dat and c.dat: small, it goes in
// one batch with them; larger, it is rewritten through a buffer of its own beside them. The
// console, the status and b.dat come out as for a file taken alone, and c.dat is not
// written after a failure that is seen before b.dat is written. A failing flush or close of
// a small b.dat is seen once its batch is written: c.dat is rewritten by then (and its
// record kept).
TEST_F(Faults, FilesOfABatchFailAsAFileAlone) {
    constexpr std::size_t kSmall = 1000;
    constexpr std::size_t kStreamed = 600 << 10;  // three buffers of 256 KiB, the last short
    constexpr std::size_t kBuffer = 256 << 10;
    const DataCase cases[] = {
        {"open:1:EMFILE", kSmall, 4, "Runtime error 004 at 0002:0001.", EMFILE, Stage::Open, 0},
        {"open:2:EIO", kSmall, 162, "Runtime error 162 at 0002:0001.", EIO, Stage::Open, 0},
        {"fallocate:1:ENOSPC", kSmall, 101, "Runtime error 101 at 0002:000A.", ENOSPC, Stage::Open, 0},
        {"pread:1:EIO", kSmall, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite, 0},
        {"pread:1:EINTR", kSmall, 0, "", 0, Stage::None, kAll},
        {"pwrite:1:EIO", kSmall, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, 0},
        {"pwrite:1:short=500,pwrite:2:ENOSPC", kSmall, 101, "Runtime error 101 at 0002:0005.", ENOSPC,
         Stage::Rewrite, 496},
        {"pwrite:1:short=500,pwrite:2:ENOSPC,pwrite:4:EIO", kSmall, 101, "Runtime error 101 at 0002:0005.",
         ENOSPC, Stage::Rewrite, 499},
        {"pwrite:1:EINTR", kSmall, 0, "", 0, Stage::None, kAll},
        {"syncrange:1:EIO", kSmall, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
        {"close:2:EIO", kSmall, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
        {"pread:1:EIO", kStreamed, 161, "Runtime error 161 at 0002:0003.", EIO, Stage::Rewrite, 0},
        {"fallocate:1:ENOSPC", kStreamed, 101, "Runtime error 101 at 0002:000A.", ENOSPC, Stage::Open, 0},
        {"pwrite:1:EIO", kStreamed, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, 0},
        {"pwrite:2:EIO", kStreamed, 160, "Runtime error 160 at 0002:0005.", EIO, Stage::Rewrite, kBuffer},
        {"pwrite:2:short=1000,pwrite:3:EIO", kStreamed, 160, "Runtime error 160 at 0002:0005.", EIO,
         Stage::Rewrite, kBuffer + 992},
        {"pwrite:3:zero", kStreamed, 101, "Runtime error 101 at 0002:0005.", ENOSPC, Stage::Rewrite,
         2 * kBuffer},
        {"syncrange:4:EIO", kStreamed, 160, "Runtime error 160 at 0002:0007.", EIO, Stage::Close, kAll},
        {"pwrite:2:EINTR", kStreamed, 0, "", 0, Stage::None, kAll},
    };
    const std::string a = RandomBytes(1000, 1);
    const std::string c = RandomBytes(77, 3);
    for (const DataCase& t : cases) {
        SCOPED_TRACE(std::string(t.fault) + " on " + std::to_string(t.size) + " bytes");
        const std::string b = RandomBytes(t.size, 2);
        WriteFileBytes(Path("a.dat"), a);
        WriteFileBytes(Path("b.dat"), b);
        WriteFileBytes(Path("c.dat"), c);
        // A journal of its own: what a failed case leaves is for that case alone.
        SetTestStateHome(Path("state" + std::to_string(&t - cases)));
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir, t.fault, "*b.dat");
        SetTestStateHome("");
        EXPECT_EQ(r.status, t.status) << r.err;
        EXPECT_EQ(FirstDifference(r.out, FaultRunConsole(t, a.size(), b.size(), c.size())), -1) << r.out;
        EXPECT_EQ(r.err,
                  t.reason == 0 ? "" : "tolvanex: b.dat: " + std::string(std::strerror(t.reason)) + "\n");
        EXPECT_EQ(ReadFileBytes(Path("a.dat")), Encrypted(a));
        ExpectRewrittenFront(t, ReadFileBytes(Path("b.dat")), b, Encrypted(b));
        const bool cWritten = t.stage == Stage::None || (t.stage == Stage::Close && t.size == kSmall);
        EXPECT_EQ(ReadFileBytes(Path("c.dat")), cWritten ? Encrypted(c) : c);
    }
}

// A failing flush of the whole file system is reported for the first file of the batch on
// it, after its lines, and nothing is said to be done.
TEST_F(Faults, AFailingFlushOfTheFileSystemEndsTheRun) {
    WriteFileBytes(Path("a.dat"), "first");
    WriteFileBytes(Path("b.dat"), "second");
    const ProcessResult r =
        RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir, "syncfs:1:EIO", "*a.dat");
    EXPECT_EQ(r.status, 160);
    EXPECT_EQ(r.out, Loaded() + "Encrypting a.dat\r\n" + Rows(5) + "Runtime error 160 at 0002:0007.\r\n");
    EXPECT_EQ(r.err, "tolvanex: a.dat: " + std::string(std::strerror(EIO)) + "\n");
}

// The file changes length under the program. Whatever it read it rewrote with exactly the
// ciphertext of those bytes, and the run ends well. (Each chunk is read before the one
// before it is written.)
TEST_F(Faults, AFileThatGrowsOrShrinksWhileRewritten) {
    const std::string plain = RandomBytes(3 * kMiB, 4);
    const std::string fill(300000, '\xA5');  // what the shim appends
    struct Case {
        const char* fault;
        std::string read;    // the bytes the program gets to see
        std::size_t length;  // the file's length afterwards
    };
    const Case cases[] = {
        // Cut while the second chunk is due: it reads what is left.
        {"pread:2:truncate=1500000", plain.substr(0, 1500000), 1500000},
        {"pread:2:truncate=1500001", plain.substr(0, 1500001), 1500001},
        // Cut inside the chunk in hand while the next is read (before the chunk is
        // written): the chunk's write puts its length back.
        {"pread:2:truncate=500001", plain.substr(0, kMiB), kMiB},
        // Cut as the second chunk is written, the third read already: the writes put the
        // length back.
        {"pwrite:2:truncate=1048576", plain, 3 * kMiB},
        // Grown in the middle and at the end-of-file read: the new bytes are read too.
        {"pread:2:append=300000", plain + fill, 3 * kMiB + fill.size()},
        {"pread:4:append=300000", plain + fill, 3 * kMiB + fill.size()},
        // Grown after the last read: the new bytes stay as they were written.
        {"fdatasync:1:append=300000", plain, 3 * kMiB + fill.size()},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.fault);
        WriteFileBytes(Path("g.dat"), plain);
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "g.dat"}, dir, t.fault, "*g.dat");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string lastRow;  // the count shown is what was read and rewritten
        FormatProgressRow(lastRow, static_cast<long long>(t.read.size()), false, true);
        EXPECT_NE(r.out.find(lastRow + "\r\nDone.\r\n"), std::string::npos);
        const std::string now = ReadFileBytes(Path("g.dat"));
        ASSERT_EQ(now.size(), t.length);
        const std::string expected = Encrypted(t.read);
        const std::size_t rewritten = std::min(now.size(), expected.size());
        EXPECT_EQ(FirstDifference(now.substr(0, rewritten), expected.substr(0, rewritten)), -1);
        EXPECT_EQ(now.substr(rewritten), fill.substr(0, now.size() - rewritten));
    }
}

// Decryption reads 4 MiB chunks, several ahead and each in slices on worker threads, and
// writes each while the next is deciphered: a failure, also of a read far ahead, still
// leaves exactly the chunks before it rewritten. Reads fail by offset (their number
// depends on the cores), inside a chunk as at its start.
TEST_F(Faults, DecryptionFailuresLeaveExactlyTheChunksWritten) {
    const std::size_t chunk = 4 * kMiB;
    const std::string plain = RandomBytes(6 * chunk + 5, 23);
    const std::string cipher = Encrypted(plain);
    struct Case {
        const char* fault;
        int status;
        const char* report;
        std::size_t rewritten;  // bytes of plaintext at the front afterwards
    };
    const Case cases[] = {
        {"pread@0:EIO", 161, "Runtime error 161 at 0002:0003.", 0},
        {"pread@4194304:EIO", 161, "Runtime error 161 at 0002:0003.", chunk},
        {"pread@10485760:EIO", 161, "Runtime error 161 at 0002:0003.", 2 * chunk},
        {"pread@16777215:EIO", 161, "Runtime error 161 at 0002:0003.", 3 * chunk},
        {"pread@25165828:EIO", 161, "Runtime error 161 at 0002:0003.", 6 * chunk},
        {"pread@10485760:short", 0, "Done.", plain.size()},
        {"pread@20000000:EINTR", 0, "Done.", plain.size()},
        {"pwrite:1:EIO", 160, "Runtime error 160 at 0002:0005.", 0},
        {"pwrite:2:ENOSPC", 101, "Runtime error 101 at 0002:0005.", chunk},
        {"pwrite:3:EIO", 160, "Runtime error 160 at 0002:0005.", 2 * chunk},
        {"pwrite:6:EIO", 160, "Runtime error 160 at 0002:0005.", 5 * chunk},
        {"pwrite:7:ENOSPC", 101, "Runtime error 101 at 0002:0005.", 6 * chunk},
        // Stopped inside a block: its ciphertext is put back, or the count says where it ends.
        {"pwrite:2:short=1000007,pwrite:3:ENOSPC", 101, "Runtime error 101 at 0002:0005.", chunk + 1000000},
        {"pwrite:2:short=1000007,pwrite:3:ENOSPC,pwrite:4:EIO", 101, "Runtime error 101 at 0002:0005.",
         chunk + 1000007},
        {"fdatasync:1:EIO", 160, "Runtime error 160 at 0002:0007.", plain.size()},
        {"flushrequest:1:EIO", 160, "Runtime error 160 at 0002:0007.", plain.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        WriteFileBytes(Path("d.dat"), cipher);
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "D", "d.dat"}, dir, c.fault, "*d.dat");
        EXPECT_EQ(r.status, c.status);
        // The run's lock ends with it, also where a flush of the file still runs in the kernel.
        const int probe = open(Path("d.dat").c_str(), O_RDONLY);
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
        close(probe);
        EXPECT_NE(r.out.find(c.report), std::string::npos);
        if (c.rewritten < plain.size()) {  // the last count shown is the rewritten front
            std::string last = "Decrypting d.dat\r\n";
            if (c.rewritten > 0)
                FormatProgressRow(last = "", static_cast<long long>(c.rewritten), true, false);
            last += std::string(c.report) + "\r\n";
            ASSERT_GE(r.out.size(), last.size());
            EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
        }
        const std::string now = ReadFileBytes(Path("d.dat"));
        ASSERT_EQ(now.size(), plain.size());
        EXPECT_EQ(FirstDifference(now.substr(0, c.rewritten), plain.substr(0, c.rewritten)), -1);
        EXPECT_EQ(FirstDifference(now.substr(c.rewritten), cipher.substr(c.rewritten)), -1);
    }
}

// The console failing while a file is rewritten: that file is finished first, then the
// failure is reported; no further file is touched.
TEST_F(Faults, AConsoleFailureLetsTheFileInHandFinish) {
    const std::string first = RandomBytes(3 * kMiB, 21);
    WriteFileBytes(Path("a.dat"), first);
    WriteFileBytes(Path("c.dat"), "later file");
    // Write 1 on standard output carries the title box, write 2 the next lines up to the
    // announcing line of a.dat, written before the file is touched (each file alone), write
    // 3 its row.
    const ProcessResult r = RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "a.dat", "c.dat"}, dir,
                                                 "write:3:EIO", "*.none", "1", OneFileAtATime());
    EXPECT_EQ(r.status, 160);
    EXPECT_EQ(r.err, "tolvanex: console: Input/output error\n");
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("a.dat")), Encrypted(first)), -1);
    EXPECT_EQ(ReadFileBytes(Path("c.dat")), "later file");
    EXPECT_EQ(r.out.find("Runtime error"), std::string::npos);
}

// Reserving the space of a file before it is rewritten fails: a file with holes is left as
// it was and reported, also where the system cannot reserve at all; a file without holes
// needs nothing reserved and is rewritten where the system cannot.
TEST_F(Faults, ReservingSpaceBeforeTheFirstByteChanges) {
    const std::string head = RandomBytes(4096, 31);
    std::string sparse = head;
    sparse.resize(std::size_t{1} << 20, '\0');  // the rest a hole
    const std::string dense = RandomBytes(70000, 32);
    struct Case {
        const char* fault;
        bool holes;
        int status;
        int reason;
    };
    const Case cases[] = {
        {"fallocate:1:EOPNOTSUPP", false, 0, 0},
        {"fallocate:1:EOPNOTSUPP", true, 162, EOPNOTSUPP},
        {"fallocate:1:ENOSPC", true, 101, ENOSPC},
        {"fallocate:1:EIO", false, 160, EIO},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.fault) + (t.holes ? " with holes" : " without holes"));
        const std::string plain = t.holes ? sparse : dense;
        WriteFileBytes(Path("b.dat"), head);
        if (t.holes) {
            ASSERT_EQ(truncate(Path("b.dat").c_str(), static_cast<off_t>(plain.size())), 0);
            struct stat st {};
            ASSERT_EQ(stat(Path("b.dat").c_str(), &st), 0);
            if (st.st_blocks * 512 >= st.st_size) GTEST_SKIP() << "this file system makes no holes";
        } else {
            WriteFileBytes(Path("b.dat"), plain);
        }
        WriteFileBytes(Path("c.dat"), "after it");
        const ProcessResult r =
            RunTolvanexWithFault({kKeyFileNotRead, "keys.bin", "E", "*.dat"}, dir, t.fault, "*b.dat");
        EXPECT_EQ(r.status, t.status) << r.err;
        if (t.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(FirstDifference(ReadFileBytes(Path("b.dat")), Encrypted(plain)), -1);
            EXPECT_EQ(ReadFileBytes(Path("c.dat")), Encrypted("after it"));
            continue;
        }
        char report[40];
        std::snprintf(report, sizeof report, "Runtime error %03d at 0002:000A.\r\n", t.status);
        EXPECT_EQ(r.out, TitleBoxBytes() + "Internal keys read in from keys.bin\r\n" + report);
        EXPECT_EQ(r.err, "tolvanex: b.dat: " + std::string(std::strerror(t.reason)) + "\n");
        EXPECT_EQ(FirstDifference(ReadFileBytes(Path("b.dat")), plain), -1);
        EXPECT_EQ(ReadFileBytes(Path("c.dat")), "after it");
    }
}

// Loading: a failing open is CannotOpen, and since a file stands at the name the command
// line refuses to make a new one there; a failing or partial read is CannotRead; a failing
// close is checked.
TEST_F(Faults, InternalKeyFileLoading) {
    const std::string plain = RandomBytes(100, 5);
    struct Case {
        const char* fault;
        int status;
        const char* out;     // after the title box; null: "Internal keys read in" and the run
        const char* report;  // with a checked failure
    };
    const Case cases[] = {
        {"open:1:EACCES", 5, "Runtime error 005 at 0003:0004.\r\n", ""},
        {"read:1:EIO", 1, "keys.bin is not a valid internal key file name.\r\n", ""},
        {"read:1:short=4096,read:2:EIO", 1, "keys.bin is not a valid internal key file name.\r\n", ""},
        {"read:1:zero", 1, "keys.bin is not a valid internal key file name.\r\n", ""},
        {"read:1:short=1", 0, nullptr, ""},
        {"close:1:EIO", 162, nullptr, "Runtime error 162 at 0003:0003.\r\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.fault);
        WriteFileBytes(Path("f.dat"), plain);
        const ProcessResult r =
            RunTolvanexWithFault({"missing.txt", "keys.bin", "E", "f.dat"}, dir, t.fault, "*keys.bin");
        EXPECT_EQ(ReadFileBytes(Path("keys.bin")), tables);
        const bool rewrites = t.out == nullptr && *t.report == '\0';
        EXPECT_EQ(ReadFileBytes(Path("f.dat")), rewrites ? Encrypted(plain) : plain);
        if (r.err.find("external key files are not available") != std::string::npos) {
            EXPECT_EQ(r.out.find("Internal keys read in"), std::string::npos);
            continue;  // this build has no external key file reader yet
        }
        EXPECT_EQ(r.status, t.status) << r.err;
        if (t.out != nullptr) {
            EXPECT_EQ(r.out, TitleBoxBytes() + t.out);
            EXPECT_EQ(
                r.err,
                t.status == 5
                    ? "tolvanex: keys.bin: Permission denied\n"
                    : "tolvanex: keys.bin: not a valid internal key file (40960 bytes could not be read)\n");
        } else if (*t.report != '\0') {
            EXPECT_EQ(r.out, TitleBoxBytes() + t.report);  // the load itself ends with it
            EXPECT_EQ(r.err, "tolvanex: keys.bin: Input/output error\n");
        } else {
            EXPECT_EQ(r.out, TitleBoxBytes() + "Internal keys read in from keys.bin\r\nEncrypting f.dat\r\n" +
                                 Rows(plain.size()) + "Done.\r\n");
        }
    }
}

// Saving happens after the tables are generated from an external key file: every failing
// step ends the run before any data file is touched, and leaves no file at the name and no
// temporary file (the tables are written to a temporary beside it, then renamed).
TEST_F(Faults, InternalKeyFileSaving) {
    std::string keyText;
    for (int i = 1; i <= 32; ++i) keyText += std::to_string(i * 7 % 256) + (i % 8 == 0 ? "\n" : " ");
    WriteFileBytes(Path("key.txt"), keyText, 0600);
    InitVector iv{};
    for (int i = 0; i < 16; ++i)
        iv[static_cast<std::size_t>(15 - i)] = static_cast<std::uint8_t>((17 + i) * 7 % 256);
    const std::string plain = RandomBytes(100, 6);
    struct Case {
        const char* fault;  // open 1 is the load that finds no file, open 2 the temporary
        int status;
        const char* report;
        int reason;
        long long size;  // of new.bin afterwards; -1: absent
    };
    const Case cases[] = {
        {"open:2:EACCES", 5, "Runtime error 005 at 0003:0004.", EACCES, -1},
        {"open:2:EMFILE", 4, "Runtime error 004 at 0003:0004.", EMFILE, -1},
        {"write:1:EIO", 160, "Runtime error 160 at 0003:0005.", EIO, -1},
        {"write:1:ENOSPC", 101, "Runtime error 101 at 0003:0005.", ENOSPC, -1},
        {"write:1:short=4096,write:2:ENOSPC", 101, "Runtime error 101 at 0003:0005.", ENOSPC, -1},
        {"write:1:zero", 101, "Runtime error 101 at 0003:0005.", ENOSPC, -1},
        {"fdatasync:1:EIO", 160, "Runtime error 160 at 0003:0006.", EIO, -1},
        {"close:1:EIO", 160, "Runtime error 160 at 0003:0006.", EIO, -1},
        {"write:1:short=4096", 0, "", 0, 40960},
        {"write:1:EINTR", 0, "", 0, 40960},
    };
    WriteFileBytes(Path("f.dat"), plain);
    const std::vector<std::string> before = DirectoryNames(dir);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.fault);
        unlink(Path("new.bin").c_str());
        WriteFileBytes(Path("f.dat"), plain);
        const ProcessResult r =
            RunTolvanexWithFault({"key.txt", "new.bin", "E", "f.dat"}, dir, t.fault, "*new.bin*");
        if (r.err.find("external key files are not available") != std::string::npos)
            GTEST_SKIP() << "saving is reached only through the external key file, not in this build";
        EXPECT_EQ(r.status, t.status) << r.err;
        struct stat st {};
        const bool exists = stat(Path("new.bin").c_str(), &st) == 0;
        EXPECT_EQ(exists ? static_cast<long long>(st.st_size) : -1, t.size);
        if (exists) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        std::vector<std::string> expected = before;
        if (exists) expected.push_back("new.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(DirectoryNames(dir), expected);  // no temporary left
        if (t.status != 0) {
            EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(t.report) - 2), std::string(t.report) + "\r\n");
            EXPECT_EQ(r.err, "tolvanex: new.bin: " + std::string(std::strerror(t.reason)) + "\n");
            EXPECT_EQ(ReadFileBytes(Path("f.dat")), plain);
        } else {
            // Saved whole; its vector is not in it, which the run says.
            EXPECT_EQ(
                r.err,
                "tolvanex: warning: the initialization vector of key.txt is not saved in new.bin; decrypt "
                "with key.txt and internal key file NO, as a run that loads new.bin uses the default "
                "vector\n");
            EXPECT_EQ(ReadFileBytes(Path("f.dat")),
                      CryptWhole(ReadFileBytes(Path("new.bin")), iv, plain, false));
        }
    }
}

}  // namespace
