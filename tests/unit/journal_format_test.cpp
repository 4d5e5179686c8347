// Reading a journal back: every record as written; a write-out torn by a crash (sectors never
// written) is the end of what was written; anything else that is missing or changed is
// damage, at every write-out and every byte offset that matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "journal/format.h"
#include "journal/sectors.h"
#include "vector_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

FileRecord Finished(std::uint64_t inode) {
    FileRecord r;
    r.kind = RecordKind::Finished;
    r.stamp.volume = 7;
    r.stamp.inode = inode;
    r.stamp.size = 1000 + inode;
    r.pass = 1;
    r.path = "/data/file" + std::to_string(inode);
    r.contentSum = 0x1234567890ULL + inode;
    return r;
}

struct Written {
    Bytes bytes;
    std::vector<std::size_t> starts;  // of each write-out
    std::size_t end = 0;              // of the last
};

constexpr int kPer = 20;  // records a write-out: each spans several sectors

// A journal of `count` write-outs, each with kPer finished records, followed by zeros up to
// the room every write-out claims (the file's size); `vouched` makes each write-out say that
// the one before it was on the disk.
Written Journal(int count, bool vouched = true) {
    Written w;
    std::uint64_t inode = 1;
    for (int n = 1; n <= count; ++n) {
        Bytes body;
        if (n == 1) EncodeHeader(body, 1);
        for (int i = 0; i < kPer; ++i) EncodeRecord(body, Finished(inode++));
        w.starts.push_back(w.bytes.size());
        FrameWriteOut(w.bytes, static_cast<std::uint64_t>(n), vouched ? static_cast<std::uint64_t>(n - 1) : 0,
                      16384, body.data(), body.size(), w.bytes.size());
    }
    w.end = w.bytes.size();
    w.bytes.resize(16384, 0);
    return w;
}

ReplayResult Replay(const Bytes& bytes, std::size_t& records, bool judge = true) {
    JournalRecords set;
    std::uint64_t number = 0, generation = 0;
    std::string why;
    const ReplayResult result = ReplayJournal(bytes, judge, set, number, generation, why);
    records = set.records.size();
    return result;
}

TEST(JournalFormat, ReadsBackEveryRecordAsWritten) {
    FileRecord r;
    r.stamp = {3, 9, 11, 123456, 0, 0};
    r.pass = 2;
    r.decrypting = true;
    r.path = "/a/b";
    r.committed = 4096;
    r.atVector = false;
    r.feedback.fill(0xA5);
    r.tailSum = 77;
    r.committedDigest = 88;
    r.zones.push_back({4096, 1000, std::vector<std::uint64_t>(PieceCount(4096, 1000), 5)});
    Bytes body, bytes;
    EncodeHeader(body, 4);
    EncodeRecord(body, r);
    FrameWriteOut(bytes, 1, 0, 0, body.data(), body.size(), 0);
    bytes.resize(4096, 0);
    JournalRecords set;
    std::uint64_t number = 0, generation = 0;
    std::string why;
    ASSERT_EQ(ReplayJournal(bytes, true, set, number, generation, why), ReplayResult::Whole) << why;
    ASSERT_EQ(set.records.size(), 1u);
    const FileRecord& back = set.records[0];
    EXPECT_EQ(back.stamp.volume, 9u);
    EXPECT_EQ(back.stamp.inode, 11u);
    EXPECT_EQ(back.stamp.device, 3u);
    EXPECT_EQ(back.stamp.size, 123456u);
    EXPECT_EQ(back.pass, 2u);
    EXPECT_TRUE(back.decrypting);
    EXPECT_EQ(back.path, "/a/b");
    EXPECT_EQ(back.committed, 4096u);
    EXPECT_EQ(back.feedback, r.feedback);
    EXPECT_EQ(back.tailSum, 77u);
    EXPECT_EQ(back.committedDigest, 88u);
    ASSERT_EQ(back.zones.size(), 1u);
    EXPECT_EQ(back.zones[0].sums, r.zones[0].sums);
    EXPECT_EQ(generation, 4u);
    EXPECT_EQ(number, 1u);
}

TEST(JournalFormat, ATornLastWriteOutEndsWhatWasWritten) {
    const Written w = Journal(4, false);
    std::size_t records = 0;
    ASSERT_EQ(Replay(w.bytes, records), ReplayResult::Whole);
    EXPECT_EQ(records, 4u * kPer);
    // Each sector of the last write-out in turn never reached the disk (zeros there).
    for (std::size_t sector = w.starts.back() / 512; sector * 512 < w.end; ++sector) {
        Bytes torn = w.bytes;
        const std::size_t from = std::max(sector * 512, w.starts.back());
        std::memset(torn.data() + from, 0, std::min(w.end, sector * 512 + 512) - from);
        EXPECT_EQ(Replay(torn, records), ReplayResult::Whole) << "sector " << sector;
        EXPECT_EQ(records, 3u * kPer);
    }
    // Torn too where a later write-out (made before it was known on the disk) is whole.
    Bytes torn = w.bytes;
    std::memset(torn.data() + w.starts[2], 0, (w.starts[2] / 512 + 1) * 512 - w.starts[2]);
    EXPECT_EQ(Replay(torn, records), ReplayResult::Whole);
    EXPECT_EQ(records, 2u * kPer);
}

// Wherever a write-out starts and however long it is, the next one's head lies within one
// sector and its own last sector holds 8 of its bytes at least: a crash loses a head whole
// or not at all, and a last sector lost shows as zeros that no checksum holds by chance.
TEST(JournalFormat, WriteOutsKeepHeadsAndEndsWithinSectors) {
    for (std::uint64_t at = 0; at < 1024; at += 37) {
        for (std::size_t size = 0; size < 1100; ++size) {
            const Bytes body(size, 0xAB);
            Bytes frame;
            FrameWriteOut(frame, 1, 0, 0, body.data(), body.size(), at);
            const std::uint64_t end = at + frame.size();
            const std::uint64_t inLast = end % 512;
            ASSERT_TRUE(inLast == 0 || (inLast >= 8 && inLast <= 512 - 36)) << at << " " << size;
        }
    }
}

TEST(JournalFormat, DamageAnywhereIsToldFromATear) {
    const Written w = Journal(4);
    std::size_t records = 0;
    // A flipped bit at every byte of every write-out.
    for (std::size_t at = 0; at < w.end; ++at) {
        Bytes flipped = w.bytes;
        flipped[at] ^= 0x10;
        EXPECT_EQ(Replay(flipped, records), ReplayResult::Damaged) << "bit flipped at " << at;
    }
    // Cut short at every byte up to the room the write-outs claim.
    for (std::size_t size = 0; size < w.bytes.size(); size += (size < w.end + 64 ? 1 : 509)) {
        const Bytes cut(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Replay(cut, records), ReplayResult::Damaged) << "cut at " << size;
    }
    // A write-out that a later one says was on the disk, found torn.
    for (std::size_t n = 0; n + 1 < w.starts.size(); ++n) {
        Bytes torn = w.bytes;
        std::memset(torn.data() + (w.starts[n] / 512 + 1) * 512, 0, 512);  // a sector inside it
        EXPECT_EQ(Replay(torn, records), ReplayResult::Damaged) << "write-out " << n + 1;
    }
    // A write-out missing from the middle.
    Bytes gap(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(w.starts[1]));
    gap.insert(gap.end(), w.bytes.begin() + static_cast<std::ptrdiff_t>(w.starts[2]), w.bytes.end());
    gap.resize(w.bytes.size(), 0);
    EXPECT_EQ(Replay(gap, records), ReplayResult::Damaged);
    // Bytes that are neither zeros nor a write-out after the last one.
    Bytes junk = w.bytes;
    junk[w.end] = 1;
    EXPECT_EQ(Replay(junk, records), ReplayResult::Damaged);
    // Nothing at all where a journal must hold its first write-out.
    EXPECT_EQ(Replay(Bytes(4096, 0), records), ReplayResult::Damaged);
}

TEST(JournalFormat, ALiveJournalIsReadUpToWhatIsWhole) {
    const Written w = Journal(3);
    Bytes inHand(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(w.end - 5));
    std::size_t records = 0;
    EXPECT_EQ(Replay(inHand, records, false), ReplayResult::Whole);
    EXPECT_EQ(records, 2u * kPer);
}

TEST(JournalFormat, AnotherVersionsJournalIsForeign) {
    // A journal of the first version: its magic and a header record, then zeros.
    const std::uint8_t head[] = {0x54, 0x56, 0x4A, 0x52, 1, 12, 0, 0, 0};
    Bytes old(512, 0);
    std::copy(std::begin(head), std::end(head), old.begin());
    std::size_t records = 0;
    EXPECT_EQ(Replay(old, records), ReplayResult::Foreign);
    Bytes body, bytes;
    body = {1, 12, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // a header of version 3
    FrameWriteOut(bytes, 1, 0, 0, body.data(), body.size(), 0);
    bytes.resize(512, 0);
    EXPECT_EQ(Replay(bytes, records), ReplayResult::Foreign);
}

TEST(JournalFormat, ALaterRecordReplacesAndAForgetTakesBack) {
    Bytes body, bytes;
    EncodeHeader(body, 1);
    FileRecord a = Finished(5);
    EncodeRecord(body, a);
    a.pass = 3;
    EncodeRecord(body, a);
    EncodeRecord(body, Finished(6));
    EncodeForget(body, Finished(6).stamp);
    FrameWriteOut(bytes, 1, 0, 0, body.data(), body.size(), 0);
    bytes.resize(1024, 0);
    JournalRecords set;
    std::uint64_t number = 0, generation = 0;
    std::string why;
    ASSERT_EQ(ReplayJournal(bytes, true, set, number, generation, why), ReplayResult::Whole);
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].pass, 3u);
    EXPECT_EQ(FindRecord(set, Finished(6).stamp), nullptr);
}

// Looking records up by identity: 100000 of them read back in linear time (a quadratic
// lookup takes minutes here).
TEST(JournalFormat, ManyRecordsAreEachFoundByIdentity) {
    Bytes body, bytes;
    EncodeHeader(body, 1);
    for (std::uint64_t i = 1; i <= 100000; ++i) EncodeRecord(body, Finished(i));
    FrameWriteOut(bytes, 1, 0, 0, body.data(), body.size(), 0);
    JournalRecords set;
    std::uint64_t number = 0, generation = 0;
    std::string why;
    ASSERT_EQ(ReplayJournal(bytes, true, set, number, generation, why), ReplayResult::Whole) << why;
    ASSERT_EQ(set.records.size(), 100000u);
    for (std::uint64_t i = 1; i <= 100000; i += 999) {
        const FileRecord* r = FindRecord(set, Finished(i).stamp);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->path, Finished(i).path);
    }
}

// A journal that the build before this one left (tests/vectors/journal_v2.vec): read back
// whole, its record of the part-decrypted file one that a resume can follow (its zones run
// on from the committed offset to the file's length).
TEST(JournalFormat, ReadsAJournalOfTheVersionBefore) {
    const auto lines = ReadVectorRecords(TOLVANEX_VECTORS "/journal_v2.vec");
    ASSERT_GT(lines.size(), 1u);
    std::string room;
    ASSERT_TRUE(RecordField(lines[0], "room", room));
    std::string hex;
    for (std::size_t i = 1; i < lines.size(); ++i) hex += lines[i].at(0);
    Bytes bytes = FromHex(hex);
    ASSERT_FALSE(bytes.empty());
    bytes.resize(std::stoul(room), 0);
    JournalRecords set;
    std::uint64_t number = 0, generation = 0;
    std::string why;
    ASSERT_EQ(ReplayJournal(bytes, true, set, number, generation, why), ReplayResult::Whole) << why;
    ASSERT_EQ(set.records.size(), 1u);
    const FileRecord& r = set.records[0];
    EXPECT_EQ(r.kind, RecordKind::InProgress);
    EXPECT_TRUE(r.decrypting);
    EXPECT_EQ(r.pass, 1u);
    EXPECT_EQ(r.path, "/tmp/fx/d.dat");
    EXPECT_EQ(r.stamp.size, 65541u);
    EXPECT_EQ(r.committed, 0u);
    std::uint64_t end = r.committed;
    for (const JournalZone& z : r.zones) {
        EXPECT_EQ(z.offset, end);
        EXPECT_EQ(z.sums.size(), PieceCount(z.offset, z.length));
        end += z.length;
    }
    EXPECT_EQ(end, r.stamp.size);
}

}  // namespace
