// The ledger's bytes: records read back, a torn tail and holes left out, damage refused,
// compaction keeping the newest distinct records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/format.h"

namespace {

// Builds ledger images in memory, alters chosen bytes and checks what ParseLedger makes of them,
// then checks how CompactLedgerEntries thins a list. Entry makes records that are easy to tell
// apart, Bytes encodes them behind the header, and Same compares the lists that come back. The
// offsets written as plain numbers rest on a header of 16 bytes and records of 48, so record n,
// counted from 1, starts at 16 + (n - 1) * 48. A change to either size means working them out
// again.
constexpr std::uint64_t kSeed = 0x1234567890abcdefULL;

// Fills the tag with n and the keys with n + 100, so records with different n differ in both and a
// mix-up of the two fields shows.
LedgerEntry Entry(std::uint8_t n, bool decrypting = false) {
    LedgerEntry e;
    e.tag.fill(n);
    e.keys.fill(static_cast<std::uint8_t>(n + 100));
    e.decrypting = decrypting;
    return e;
}

std::vector<std::uint8_t> Bytes(const std::vector<LedgerEntry>& entries, std::uint64_t seed = kSeed) {
    std::vector<std::uint8_t> bytes(kLedgerHeader, kLedgerHeader + kLedgerHeaderBytes);
    for (const LedgerEntry& e : entries) {
        const std::size_t at = bytes.size();
        // The vector grows before its data pointer is taken, because growing may move the bytes.
        bytes.resize(at + kLedgerRecordBytes);
        EncodeLedgerEntry(e, seed, bytes.data() + at);
    }
    return bytes;
}

bool Same(const std::vector<LedgerEntry>& a, const std::vector<LedgerEntry>& b) {
    // Comes first so that the loop cannot read past the end of a shorter second list.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].tag != b[i].tag || a[i].keys != b[i].keys || a[i].decrypting != b[i].decrypting)
            return false;
    return true;
}

TEST(LedgerFormat, ReadsWhatWasWrittenAndLeavesOutWhatACrashTore) {
    // Twelve records: the eleventh spans the sector boundary at 512.
    std::vector<LedgerEntry> written;
    for (std::uint8_t n = 1; n <= 12; ++n) written.push_back(Entry(n, n % 2 == 0));
    const std::vector<std::uint8_t> whole = Bytes(written);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<LedgerEntry> read;
        std::uint64_t appendAt;
    };
    std::vector<std::uint8_t> torn = whole;
    // Of the 592 bytes 572 remain. The twelfth record starts at 544 and is incomplete, so
    // appending has to resume at 544.
    torn.resize(torn.size() - 20);
    std::vector<std::uint8_t> hole = whole;
    // Clears the third record, bytes 112 to 159. It is left out, but the append position stays at
    // the end.
    std::fill(hole.begin() + 16 + 2 * 48, hole.begin() + 16 + 3 * 48, 0);
    std::vector<std::uint8_t> acrossSector = whole;  // record 11: bytes 496..544
    // The first 16 bytes of the record survive, as if only the sector before the boundary had
    // reached the disk.
    std::fill(acrossSector.begin() + 512, acrossSector.begin() + 544, 0);
    std::vector<std::uint8_t> header = whole;
    std::fill(header.begin(), header.begin() + 16, 0);
    std::vector<LedgerEntry> withoutThird = written;
    withoutThird.erase(withoutThird.begin() + 2);
    std::vector<LedgerEntry> withoutEleventh = written;
    withoutEleventh.erase(withoutEleventh.begin() + 10);
    const std::vector<Case> cases = {
        {"whole", whole, written, whole.size()},
        {"empty", {}, {}, 0},
        {"the header begun", {kLedgerHeader, kLedgerHeader + 5}, {}, 0},
        {"a torn last record", torn, {written.begin(), written.end() - 1}, whole.size() - 48},
        {"a hole of zeros", hole, withoutThird, whole.size()},
        {"a record torn across a sector", acrossSector, withoutEleventh, whole.size()},
        {"a header of zeros", header, written, whole.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LedgerEntry> read;
        // None of the cases expects 99, so a position that ParseLedger failed to set would be
        // noticed.
        std::uint64_t appendAt = 99;
        std::string why;
        EXPECT_EQ(ParseLedger(c.bytes, kSeed, read, appendAt, why), LedgerRead::Whole) << why;
        EXPECT_TRUE(Same(read, c.read));
        EXPECT_EQ(appendAt, c.appendAt);
    }
}

TEST(LedgerFormat, RefusesDamageAndOtherLedgers) {
    const std::vector<LedgerEntry> written = {Entry(1), Entry(2, true), Entry(3)};
    std::vector<std::uint8_t> flipped = Bytes(written);
    // Byte 5 of the second record, with one bit changed; the first record stays intact.
    flipped[16 + 48 + 5] ^= 1;
    std::vector<std::uint8_t> direction = Bytes(written);
    direction[16 + 32] = 2;
    std::vector<std::uint8_t> foreign = Bytes(written);
    foreign[3] = 'X';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        LedgerRead result;
    };
    const std::vector<Case> cases = {
        {"a changed byte", flipped, LedgerRead::Damaged},
        {"a direction that is none", direction, LedgerRead::Damaged},
        {"another secret's records", Bytes(written, kSeed + 1), LedgerRead::Damaged},
        {"another format", foreign, LedgerRead::Foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with an entry in it, so the check below proves that a refused ledger empties the
        // list. Not even the good records ahead of the damage are handed out.
        std::vector<LedgerEntry> read = {Entry(9)};
        std::uint64_t appendAt = 0;
        std::string why;
        EXPECT_EQ(ParseLedger(c.bytes, kSeed, read, appendAt, why), c.result);
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(why.empty());
    }
}

TEST(LedgerFormat, CompactionKeepsTheNewestDistinctRecordsInOrder) {
    // With a limit of 3 the two oldest distinct records have to go, and the survivors keep the
    // order in which they were written.
    std::vector<LedgerEntry> entries = {Entry(1), Entry(2), Entry(1), Entry(3), Entry(1, true), Entry(4)};
    CompactLedgerEntries(entries, 3);
    EXPECT_TRUE(Same(entries, {Entry(3), Entry(1, true), Entry(4)}));
    entries = {Entry(1), Entry(2), Entry(1)};
    // The limit is well above the count, so only the duplicate goes. The later copy of record 1 is
    // the one that stays, which puts it behind record 2.
    CompactLedgerEntries(entries, 10);
    EXPECT_TRUE(Same(entries, {Entry(2), Entry(1)}));
}

}  // namespace
