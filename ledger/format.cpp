#include "ledger/format.h"

#include <algorithm>
#include <cstring>

#include "keys/checksum64.h"

namespace {

constexpr std::size_t kCheckedBytes = 40;
constexpr std::size_t kDirectionAt = 32;

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool AllZero(const std::uint8_t* p, std::size_t size) {
    return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

// The unit a crash tears a write in: a sector's bytes are all written or all old.
constexpr std::size_t kSector = 512;

// True when the record at file offset `at` spans two sectors and its bytes in one of them
// are all zero: an append a crash tore (the old bytes of a new part of a file are zeros).
bool TornAcrossSectors(const std::uint8_t* r, std::size_t at) {
    const std::size_t boundary = (at / kSector + 1) * kSector;
    if (boundary >= at + kLedgerRecordBytes) return false;
    const std::size_t first = boundary - at;
    return AllZero(r, first) || AllZero(r + first, kLedgerRecordBytes - first);
}

// An entry's identity, for finding it again among others.
bool Same(const LedgerEntry& a, const LedgerEntry& b) {
    return a.tag == b.tag && a.keys == b.keys && a.decrypting == b.decrypting;
}

// Tags are keyed checksums, spread evenly: their first bytes serve as the hash.
std::size_t HashOf(const LedgerEntry& e) {
    std::uint64_t tag = 0;
    std::uint64_t keys = 0;
    std::memcpy(&tag, e.tag.data(), sizeof tag);
    std::memcpy(&keys, e.keys.data(), sizeof keys);
    return static_cast<std::size_t>((tag ^ keys * 0x9e3779b97f4a7c15ULL) + (e.decrypting ? 1 : 0));
}

}  // namespace

void EncodeLedgerEntry(const LedgerEntry& entry, std::uint64_t seed, std::uint8_t* out) {
    std::memset(out, 0, kLedgerRecordBytes);
    std::memcpy(out, entry.tag.data(), entry.tag.size());
    std::memcpy(out + entry.tag.size(), entry.keys.data(), entry.keys.size());
    out[kDirectionAt] = entry.decrypting ? 1 : 0;
    std::uint64_t sum = Checksum64(out, kCheckedBytes, seed);
    for (std::size_t i = 0; i < 8; ++i, sum >>= 8) out[kCheckedBytes + i] = static_cast<std::uint8_t>(sum);
}

LedgerRead CheckLedgerHeader(const std::uint8_t* start, std::size_t size, std::string& why) {
    const std::size_t part = std::min(size, kLedgerHeaderBytes);
    // A header of zeros is one a crash took back with its sector: the records after it count.
    if (part == 0 || std::memcmp(start, kLedgerHeader, part) == 0 || AllZero(start, part))
        return LedgerRead::Whole;
    why = "is no ledger of this version of the program";
    return LedgerRead::Foreign;
}

LedgerRead ParseLedgerRecords(const std::uint8_t* records, std::size_t count, std::size_t first,
                              std::uint64_t seed, std::vector<LedgerEntry>& entries, std::string& why) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* r = records + i * kLedgerRecordBytes;
        if (AllZero(r, kLedgerRecordBytes)) continue;
        const bool checks = Load64(r + kCheckedBytes) == Checksum64(r, kCheckedBytes, seed);
        if (!checks && TornAcrossSectors(r, kLedgerHeaderBytes + (first + i) * kLedgerRecordBytes)) continue;
        if (!checks || r[kDirectionAt] > 1 ||
            !AllZero(r + kDirectionAt + 1, kCheckedBytes - kDirectionAt - 1)) {
            why = "does not check at record " + std::to_string(first + i + 1);
            return LedgerRead::Damaged;
        }
        LedgerEntry& e = entries.emplace_back();
        std::memcpy(e.tag.data(), r, e.tag.size());
        std::memcpy(e.keys.data(), r + e.tag.size(), e.keys.size());
        e.decrypting = r[kDirectionAt] == 1;
    }
    return LedgerRead::Whole;
}

LedgerRead ParseLedger(const std::vector<std::uint8_t>& bytes, std::uint64_t seed,
                       std::vector<LedgerEntry>& entries, std::uint64_t& appendAt, std::string& why) {
    entries.clear();
    appendAt = 0;
    if (CheckLedgerHeader(bytes.data(), bytes.size(), why) != LedgerRead::Whole) return LedgerRead::Foreign;
    if (bytes.size() < kLedgerHeaderBytes) return LedgerRead::Whole;
    const std::size_t count = (bytes.size() - kLedgerHeaderBytes) / kLedgerRecordBytes;
    entries.reserve(count);
    if (ParseLedgerRecords(bytes.data() + kLedgerHeaderBytes, count, 0, seed, entries, why) !=
        LedgerRead::Whole) {
        entries.clear();
        return LedgerRead::Damaged;
    }
    appendAt = kLedgerHeaderBytes + count * kLedgerRecordBytes;
    return LedgerRead::Whole;
}

void CompactLedgerEntries(std::vector<LedgerEntry>& entries, std::size_t keep) {
    // The entries kept, found again by a table of their places (index + 1; 0 free): a few
    // bytes an entry, as a compaction may run while a run holds much memory already.
    const std::size_t most = std::min(entries.size(), keep);
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    std::vector<std::uint32_t> slots(size, 0);
    std::vector<LedgerEntry> kept;
    kept.reserve(most);
    for (std::size_t i = entries.size(); i-- > 0 && kept.size() < keep;) {
        std::size_t at = HashOf(entries[i]) & (size - 1);
        while (slots[at] != 0 && !Same(kept[slots[at] - 1], entries[i])) at = (at + 1) & (size - 1);
        if (slots[at] != 0) continue;
        kept.push_back(entries[i]);
        slots[at] = static_cast<std::uint32_t>(kept.size());
    }
    std::reverse(kept.begin(), kept.end());
    std::vector<LedgerEntry>().swap(entries);
    entries = std::move(kept);
}
