// The 512-byte pieces a rewritten range is cut into and their checksums: what a zone record
// holds for each piece of a chunk's old contents, what a commit record's tail checksum and
// committed digest cover, and the checksums of the run's own passes, taken under its seed.
//
// A piece is the part of a range between two multiples of 512 (the first and last may be
// shorter). Its checksum is Checksum64 of its bytes under the seed of the keys that made the
// record (SectorChecksumSeed of the record's salt): a record does not let anyone test
// guesses of a file's contents without the keys.
#pragma once

#include <cstddef>
#include <cstdint>

// The size of a sector, the unit of the pieces, of the committed digest and of the journal
// file's own frames (journal/format.h).
inline constexpr std::uint64_t kJournalSector = 512;

// The sector pieces of a range: how many, and the bounds of piece `i`.
std::size_t PieceCount(std::uint64_t offset, std::uint64_t length);
void PieceBounds(std::uint64_t offset, std::uint64_t length, std::size_t i, std::uint64_t& start,
                 std::uint64_t& end);

// The piece before `offset` (the bytes from the last multiple of 512 below it, or 512
// bytes when `offset` is one), empty at 0: what a record's tailSum covers.
void TailPiece(std::uint64_t offset, std::uint64_t& start);

// What the digest of the rewritten part adds for the whole 512-byte sector number `index`
// holding `data` (512 bytes): the committed digest of a length is the wrapping sum of this
// over every whole sector below it, so it does not depend on how the bytes were cut into
// chunks. It is Checksum64 of the sector under `seed` xor (index * kSectorIndexMix).
inline constexpr std::uint64_t kSectorIndexMix = 0xD6E8FEB86659FD93ULL;
std::uint64_t JournalSectorDigest(const std::uint8_t* data, std::uint64_t index, std::uint64_t seed);

// The checksums of the sector pieces of `length` bytes at `offset` held in `data`, stored
// from sums[0] on (PieceCount(offset, length) of them), under the run's seed
// (g_run.sectorSeed). The pieces of a range that starts at a chunk's start or at a multiple
// of 512 within it are that chunk's own, so a chunk read in slices is summed slice by slice.
// Reads only what StartJournal set: worker threads may call it while the run goes on.
void JournalSumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                       std::uint64_t* sums);

// The digest that JournalAfterWrite adds for the whole 512-byte sectors (of the file, from
// multiples of 512) that lie within the rewritten bytes `data` ([offset, offset + length)),
// under the run's seed. Reads only what StartJournal set: worker threads may call it while
// the run goes on.
std::uint64_t JournalWholeSectorsDigest(const std::uint8_t* data, std::uint64_t offset, std::size_t length);
