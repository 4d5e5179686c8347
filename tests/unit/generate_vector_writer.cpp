// Writes tests/vectors/generate.vec from the literal transcription. Disabled; run with
//   unit_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteGenerateVectors'
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "support/reference_generate.h"
#include "support/vector_file.h"

// Takes every answer from RefGenerateTables and none from the generator under test, so the known
// answers stay an independent check on it. Opening the stream empties the old file, and
// KnownAnswers reads whatever this run leaves.
TEST(VectorWriter, DISABLED_WriteGenerateVectors) {
    const char* keys[] = {
        "00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff",
        "000102030405060708090a0b0c0d0e0f", "0f0e0d0c0b0a09080706050403020100",
        "80000000000000000000000000000000", "00000000000000000000000000000001",
        "3a91c4e07f1b5d2866f0a3b9d4172ec5", "deadbeef0123456789abcdeffedcba98",
    };
    // Pairs of round and position: the first box, the last of the first round, one from the middle
    // and the very last.
    const unsigned boxes[][2] = {{0, 0}, {0, 15}, {5, 7}, {9, 15}};
    std::ofstream out(TOLVANEX_VECTORS "/generate.vec");
    out << "# Table generation known answers, produced by the literal transcription in\n"
           "# tests/support/reference_generate.cpp (tests/unit/generate_vector_writer.cpp).\n"
           "# Keys are hex, byte 0 first. 'table <key> <fnv>': FNV-1a 64 of all 40960 bytes.\n"
           "# 'box <key> <round> <position> <hex>': the 256 entries of that box.\n";
    auto tables = std::make_unique<InternalKeys>();
    for (const char* hex : keys) {
        auto bytes = FromHex(hex);
        ASSERT_EQ(bytes.size(), 16u);
        CipherKey key;
        for (unsigned i = 0; i < 16; ++i) key[i] = bytes[i];
        RefGenerateTables(key, *tables);
        // Sixteen hex digits and the terminating zero. The width in the format keeps leading
        // zeros, so every digest has the same length.
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016llx",
                      static_cast<unsigned long long>(Fnv1a64(tables->entries.data(), 40960)));
        out << "table " << hex << " " << digest << "\n";
        // Each key gives one table line and four box lines, 40 records for the eight keys.
        for (const auto& b : boxes)
            out << "box " << hex << " " << b[0] << " " << b[1] << " "
                << ToHex(tables->entries.data() + TableIndex(b[0], b[1], 0), 256) << "\n";
    }
}
