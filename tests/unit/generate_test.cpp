// Table generation: the fast generator against the literal transcription, the fixed points
// of the box construction, and the known-answer file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "cipher/block.h"
#include "cipher/generate.h"
#include "support/reference_generate.h"
#include "support/vector_file.h"

namespace {

// Gives every entry a known starting value, so that bytes a generator leaves alone can be told
// from bytes it writes. The sum wraps at 256: with pattern 1, entry 37 is 1 + 259 = 260, kept as
// 4.
std::unique_ptr<InternalKeys> Filled(std::uint8_t pattern) {
    auto t = std::make_unique<InternalKeys>();
    for (std::size_t i = 0; i < kTableBytes; ++i) t->entries[i] = static_cast<std::uint8_t>(pattern + i * 7);
    return t;
}

// Returns 258 fixed blocks and then randomCount random ones. After all zeros and all ones, each of
// the 128 bits gives a block with only that bit set and one with only that bit clear: bit 11 is
// byte 1 with value 8, or 247 in the holed block.
std::vector<CipherBlock> SampleBlocks(unsigned randomCount) {
    std::vector<CipherBlock> blocks;
    CipherBlock zero{};
    CipherBlock ones;
    ones.fill(255);
    blocks.push_back(zero);
    blocks.push_back(ones);
    for (unsigned bit = 0; bit < 128; ++bit) {
        CipherBlock b{};
        b[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        blocks.push_back(b);
        CipherBlock holed = ones;
        holed[bit / 8] = static_cast<std::uint8_t>(255u ^ (1u << (bit % 8)));
        blocks.push_back(holed);
    }
    // The fixed seed brings a failing block up again on the next run. The distribution draws int
    // because the standard does not allow it a byte-sized type.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (unsigned n = 0; n < randomCount; ++n) {
        CipherBlock b;
        for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
        blocks.push_back(b);
    }
    return blocks;
}

// The pointer leads into t itself, so it is good only while t lives.
const std::uint8_t* Box(const InternalKeys& t, unsigned r, unsigned k) {
    return t.entries.data() + TableIndex(r, k, 0);
}

// 256 entries can mark all 256 values only if none repeats, so a single unmarked value also means
// a duplicate.
bool IsPermutation(const std::uint8_t* box) {
    bool seen[256] = {};
    for (unsigned x = 0; x < 256; ++x) seen[box[x]] = true;
    return std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; });
}

// The loop the program runs behind its progress line, here with nothing between the steps.
void GenerateStepByStep(const CipherKey& key, InternalKeys& tables) {
    TableGeneration generation;
    StartGeneration(generation, key);
    while (!GenerationDone(generation)) GenerateNextBox(generation, tables);
}

}  // namespace

TEST(ReferencePermute, AgreesWithProgram) {
    for (const CipherBlock& b : SampleBlocks(200)) EXPECT_EQ(RefPermuteBits(b), PermuteBits(b));
}

TEST(ReferenceWindow, WindowsKeepBitsInPlace) {
    // The first-phase window at bit 3 of byte 5 is bits 3..7 of byte 5 and bits 0..2 of byte
    // 6; the second-phase window at bit 3 of byte 14 is bits 3..6 of byte 14 and 0..2 of byte 1.
    for (const CipherBlock& s : SampleBlocks(50)) {
        EXPECT_EQ(RefWideWindow(s, 5, 8), (s[5] & 0xF8) | (s[6] & 0x07));
        EXPECT_EQ(RefNarrowWindow(s, 14, 8), (s[14] & 0x78) | (s[1] & 0x07));
        // The wide window wraps at the end of the block: from bit 7 of byte 15 it takes that one
        // bit and the low seven of byte 0. The narrow one holds seven bits, leaves bit 7 out, and
        // goes on from byte 13 to byte 0.
        EXPECT_EQ(RefWideWindow(s, 15, 128), (s[15] & 0x80) | (s[0] & 0x7F));
        EXPECT_EQ(RefNarrowWindow(s, 13, 64), (s[13] & 0x40) | (s[0] & 0x3F));
    }
}

TEST(BuildBox, MatchesReferenceAndTouchesOnlyItsBox) {
    auto fast = Filled(1);
    auto ref = Filled(1);
    unsigned r = 0, k = 0;
    for (const CipherBlock& s : SampleBlocks(300)) {
        BuildBox(s, r, k, *fast);
        RefBuildBox(s, r, k, *ref);
        ASSERT_TRUE(std::equal(Box(*fast, r, k), Box(*fast, r, k) + 256, Box(*ref, r, k)));
        ASSERT_TRUE(IsPermutation(Box(*fast, r, k)));
        // Both steps are odd and both cursors start at 0, so r and k stay even or odd together.
        // The 558 samples therefore visit 80 of the 160 boxes, again and again, and the other 80
        // keep their fill for the comparison after the loop.
        k = (k + 5) % 16;
        r = (r + 3) % 10;
    }
    EXPECT_EQ(fast->entries, ref->entries);  // nothing outside the boxes built was written
}

TEST(BuildBox, FixedPointsOfTheConstruction) {
    auto t = Filled(9);
    CipherBlock zero{};
    BuildBox(zero, 4, 11, *t);  // every window 0: each value takes the lowest free slot
    // Value 255 sits in slot 0, 254 in slot 1 and 0 in slot 255, which also pins the order of
    // placing: from the highest value down.
    for (unsigned x = 0; x < 256; ++x) EXPECT_EQ(Box(*t, 4, 11)[x], 255 - x);
    CipherBlock ones;
    ones.fill(255);
    BuildBox(ones, 9, 15, *t);  // every target equals its value: the identity
    for (unsigned x = 0; x < 256; ++x) EXPECT_EQ(Box(*t, 9, 15)[x], x);
}

TEST(StirState, PermutesThenSubstitutesThroughOneBox) {
    auto t = Filled(3);
    std::uint8_t* box = t->entries.data() + TableIndex(6, 2, 0);
    // Only this box gets the new pattern; the others keep the fill, so a lookup in a wrong box
    // shows. As 37 is odd, the 256 values are all different: x = 7 gives 259 + 11 = 270, kept as
    // 14.
    for (unsigned x = 0; x < 256; ++x) box[x] = static_cast<std::uint8_t>(x * 37 + 11);
    for (const CipherBlock& s : SampleBlocks(20)) {
        CipherBlock stirred = s;
        StirState(stirred, *t, 6, 2);
        CipherBlock expect = RefPermuteBits(s);
        for (auto& b : expect) b = box[b];
        ASSERT_EQ(stirred, expect);
    }
}

TEST(GenerateTables, MatchesReferenceOverManyKeys) {
    auto fast = std::make_unique<InternalKeys>();
    auto ref = std::make_unique<InternalKeys>();
    // Both tables are reused without clearing, so each of the 408 keys after the first is
    // generated over the tables of the key before it.
    for (const CipherBlock& key : SampleBlocks(150)) {
        GenerateTables(key, *fast);
        RefGenerateTables(key, *ref);
        ASSERT_EQ(fast->entries, ref->entries) << ToHex(key.data(), key.size());
        for (unsigned r = 0; r < kRounds; ++r)
            for (unsigned k = 0; k < kBlockSize; ++k) ASSERT_TRUE(IsPermutation(Box(*fast, r, k)));
    }
}

TEST(GenerateTables, ResultDoesNotDependOnPriorContent) {
    CipherKey key{};
    for (unsigned i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 5);
    // The two fills differ by 200 at every entry, so an entry that generation left unwritten would
    // differ between a and b.
    auto a = Filled(0);
    auto b = Filled(200);
    GenerateTables(key, *a);
    GenerateTables(key, *b);
    EXPECT_EQ(a->entries, b->entries);
}

TEST(GenerateNextBox, BuildsTheBoxItsCursorNamesInRoundThenPositionOrder) {
    // The progress line shown before a step names the cursor's box, so the cursor must name
    // the box the step builds, and the steps must go through every box exactly once.
    CipherKey key{};
    for (unsigned i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 71 + 13);
    auto tables = Filled(5);
    TableGeneration generation;
    StartGeneration(generation, key);
    for (unsigned r = 0; r < kRounds; ++r) {
        for (unsigned k = 0; k < kBlockSize; ++k) {
            ASSERT_FALSE(GenerationDone(generation));
            ASSERT_EQ(generation.round, r);
            ASSERT_EQ(generation.position, k);
            // The copy must be taken before the step. Afterwards everything below start and
            // everything from start + kBoxSize on must equal it, which leaves the step just one
            // box to write.
            const InternalKeys before = *tables;
            GenerateNextBox(generation, *tables);
            const std::size_t start = TableIndex(r, k, 0);
            ASSERT_TRUE(std::equal(before.entries.begin(), before.entries.begin() + static_cast<long>(start),
                                   tables->entries.begin()));
            ASSERT_TRUE(std::equal(before.entries.begin() + static_cast<long>(start + kBoxSize),
                                   before.entries.end(),
                                   tables->entries.begin() + static_cast<long>(start + kBoxSize)));
            ASSERT_TRUE(IsPermutation(Box(*tables, r, k)));
        }
    }
    // The cursor must report the end only now, after all 160 steps; the check at the top of the
    // inner loop rules out an earlier end.
    EXPECT_TRUE(GenerationDone(generation));
    auto ref = std::make_unique<InternalKeys>();
    RefGenerateTables(key, *ref);
    EXPECT_EQ(tables->entries, ref->entries);
}

TEST(GenerateTables, KnownAnswers) {
    auto records = ReadVectorRecords(TOLVANEX_VECTORS "/generate.vec");
    // Without a minimum, an empty record list would pass with nothing compared.
    ASSERT_GE(records.size(), 10u);
    auto tables = std::make_unique<InternalKeys>();
    auto whole = std::make_unique<InternalKeys>();
    for (const auto& rec : records) {
        ASSERT_GE(rec.size(), 3u);
        auto keyBytes = FromHex(rec[1]);
        ASSERT_EQ(keyBytes.size(), kBlockSize);
        CipherKey key;
        std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
        GenerateStepByStep(key, *tables);
        GenerateTables(key, *whole);
        // Once both ways of generating agree on the whole table, the recorded answer below needs
        // checking against one of them only.
        ASSERT_EQ(whole->entries, tables->entries) << rec[1];
        if (rec[0] == "table") {
            EXPECT_EQ(std::strtoull(rec[2].c_str(), nullptr, 16),
                      Fnv1a64(tables->entries.data(), kTableBytes))
                << rec[1];
        } else {
            ASSERT_EQ(rec[0], "box");
            ASSERT_EQ(rec.size(), 5u);
            unsigned r = static_cast<unsigned>(std::stoul(rec[2]));
            unsigned k = static_cast<unsigned>(std::stoul(rec[3]));
            // Compared as text, 512 hex digits for 256 entries, so a failure prints both boxes in
            // full.
            EXPECT_EQ(rec[4], ToHex(Box(*tables, r, k), kBoxSize)) << rec[1] << " " << r << " " << k;
        }
    }
}
