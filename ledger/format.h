// The ledger's bytes: a 16-byte header, then fixed-size records appended one after another,
// each with its own checksum. Pure: no I/O.
//
// A record (48 bytes): the content tag of a pass's result (16 bytes, ledger/tag.h), the
// digest of the keys it was made with (16 bytes), the direction (1 byte: 0 encrypted, 1
// decrypted), 7 zero bytes, and a checksum of the 40 bytes before it under the ledger's
// record seed (8 bytes, little-endian), so that a record of another ledger's secret reads
// as damage, not as a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using LedgerBytes = std::array<std::uint8_t, 16>;

struct LedgerEntry {
    LedgerBytes tag{};   // what the file held after the pass
    LedgerBytes keys{};  // the keys of the pass
    bool decrypting = false;
};

inline constexpr std::size_t kLedgerHeaderBytes = 16;
inline constexpr std::size_t kLedgerRecordBytes = 48;
// The header: the format's name and version.
inline constexpr std::uint8_t kLedgerHeader[kLedgerHeaderBytes] = {'t', 'o', 'l', 'v', 'a', 'n', 'e', 'x',
                                                                   '-', 'l', 'e', 'd', 'g', 'e', 'r', 1};

// Writes the record of `entry` (kLedgerRecordBytes) at `out`, its checksum under `seed`.
void EncodeLedgerEntry(const LedgerEntry& entry, std::uint64_t seed, std::uint8_t* out);

enum class LedgerRead {
    Whole,    // every record read (a torn last one and holes of zeros left out)
    Foreign,  // not a ledger of this version: nothing read
    Damaged,  // a record that is not what was written: nothing read
};

// Reads a ledger's bytes, its records' checksums under `seed`, into `entries` (oldest first).
// An empty file, or one holding only the start of the header (a creation cut short), is a
// ledger with no records; a header of zeros (taken back by a crash) is taken as the header. A last record cut short (an append a kill or crash tore) and
// records of all zeros (the holes a crash can leave, appends not being flushed one by one)
// are left out; every other record must check, else the whole ledger is Damaged. `appendAt` is where the next record goes: past
// the last whole record (0 when even the header is missing). A record that does not check
// but whose bytes in one of the two 512-byte sectors it spans are all zeros is a torn append
// too, and left out. `why` says what was wrong.
LedgerRead ParseLedger(const std::vector<std::uint8_t>& bytes, std::uint64_t seed,
                       std::vector<LedgerEntry>& entries, std::uint64_t& appendAt, std::string& why);

// ParseLedger in steps, for a ledger read a piece at a time: the first `size` bytes of the
// file (up to the header's length) checked, then `count` whole records at `records`, the
// first of them record number `first` (from 0), added to `entries`.
LedgerRead CheckLedgerHeader(const std::uint8_t* start, std::size_t size, std::string& why);
LedgerRead ParseLedgerRecords(const std::uint8_t* records, std::size_t count, std::size_t first,
                              std::uint64_t seed, std::vector<LedgerEntry>& entries, std::string& why);

// Keeps of `entries` (oldest first) the newest `keep` distinct ones (an entry repeated
// counts at its newest place), oldest first.
void CompactLedgerEntries(std::vector<LedgerEntry>& entries, std::size_t keep);
