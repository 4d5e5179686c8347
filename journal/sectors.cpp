/*
 * Cuts byte ranges at the file's multiples of 512, not at the range's own start, and checksums the
 * pieces; both range functions read the seed from g_run, so it must be set first.
 */
#include "journal/sectors.h"

#include <algorithm>

#include "keys/checksum64.h"
#include "state/settings.h"

std::size_t PieceCount(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return 0;
    // Offset 500, length 600: the last byte is 1099, so sectors 0 to 2 give 3 pieces.
    const std::uint64_t first = offset / kJournalSector;
    const std::uint64_t last = (offset + length - 1) / kJournalSector;
    return static_cast<std::size_t>(last - first + 1);
}

void PieceBounds(std::uint64_t offset, std::uint64_t length, std::size_t i, std::uint64_t& start,
                 std::uint64_t& end) {
    const std::uint64_t sector = offset / kJournalSector + i;
    // Clamping shortens only the outer pieces: 500-512, 512-1024, 1024-1100 in that example.
    start = std::max(offset, sector * kJournalSector);
    end = std::min(offset + length, (sector + 1) * kJournalSector);
}

void TailPiece(std::uint64_t offset, std::uint64_t& start) {
    // Subtracting 1 makes 1024 give 512, a full piece, while 1025 gives 1024.
    start = offset == 0 ? 0 : (offset - 1) / kJournalSector * kJournalSector;
}

std::uint64_t JournalSectorDigest(const std::uint8_t* data, std::uint64_t index, std::uint64_t seed) {
    // The index in the seed makes swapped sectors change the sum, which addition alone would miss.
    return Checksum64(data, kJournalSector, seed ^ (index * kSectorIndexMix));
}

void JournalSumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                       std::uint64_t* sums) {
    const std::size_t count = PieceCount(offset, length);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t start, end;
        PieceBounds(offset, length, i, start, end);
        sums[i] =
            Checksum64(data + (start - offset), static_cast<std::size_t>(end - start), g_run.sectorSeed);
    }
}

std::uint64_t JournalWholeSectorsDigest(const std::uint8_t* data, std::uint64_t offset, std::size_t length) {
    std::uint64_t digest = 0;
    // Rounds up to the first whole sector; a sector split between two calls enters neither sum.
    for (std::uint64_t at = (offset + kJournalSector - 1) / kJournalSector * kJournalSector;
         at + kJournalSector <= offset + length; at += kJournalSector)
        digest += JournalSectorDigest(data + (at - offset), at / kJournalSector, g_run.sectorSeed);
    return digest;
}
