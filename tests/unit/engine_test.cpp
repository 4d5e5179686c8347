// Bulk feedback on every available path against a block-by-block loop of CryptBlock (decryption
// in one call and in ranges on threads, as the program runs it), and the block transform of
// every path against the literal reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "cipher/block.h"
#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "support/reference_cipher.h"
#include "support/test_tables.h"
#include "unit/decrypt_in_ranges.h"
#include "unit/cipher_paths.h"

namespace {

// The model: CryptBlock over consecutive blocks of at most 16 bytes.
void CryptByBlocks(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                   std::vector<std::uint8_t>& data) {
    for (std::size_t off = 0; off < data.size(); off += kBlockSize) {
        const std::size_t n = std::min(kBlockSize, data.size() - off);
        CipherBlock in{}, out{};
        std::copy_n(data.begin() + off, n, in.begin());
        CryptBlock(tables, feedback, decrypting, in, out, n);
        std::copy_n(out.begin(), n, data.begin() + off);
    }
}

void CryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
               std::uint8_t* data, std::size_t length) {
    if (decrypting)
        DecryptSpan(path, tables, feedback, data, length);
    else
        EncryptSpan(path, tables, feedback, data, length);
}

const std::size_t kLengths[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1};

class EngineTest : public testing::TestWithParam<CipherPath> {};

TEST_P(EngineTest, EncipherBlockMatchesReference) {
    TestRandom random{7};
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        auto tables = seed % 2 ? RandomTables(seed) : PermutationTables(seed);
        for (int i = 0; i < 500; ++i) {
            const CipherBlock in = RandomBlock(random);
            ASSERT_EQ(EncipherBlockOn(GetParam(), *tables, in), reference::EncipherBlock(*tables, in))
                << "seed " << seed << " block " << i;
        }
    }
}

TEST_P(EngineTest, IdentityBoxesMoveEachBitNineDiagonalSteps) {
    auto tables = IdentityTables();
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned b = 0; b < 8; ++b) {
            CipherBlock in{}, expected{};
            in[i] = static_cast<std::uint8_t>(1u << b);
            expected[(i + 16 * 8 - 9 * b) % 16] = static_cast<std::uint8_t>(1u << b);
            EXPECT_EQ(EncipherBlockOn(GetParam(), *tables, in), expected) << i << " " << b;
        }
}

TEST_P(EngineTest, SpansMatchBlockByBlockFeedback) {
    auto tables = RandomTables(11);
    TestRandom random{12};
    const FeedbackRegister iv = RandomBlock(random);
    for (bool decrypting : {false, true})
        for (std::size_t length : kLengths) {
            const std::vector<std::uint8_t> original = RandomBytes(random, length);
            std::vector<std::uint8_t> expected = original, actual = original;
            FeedbackRegister expectedReg = iv, actualReg = iv;
            CryptByBlocks(*tables, expectedReg, decrypting, expected);
            CryptSpan(GetParam(), *tables, actualReg, decrypting, actual.data(), length);
            ASSERT_EQ(actual, expected) << "decrypting " << decrypting << " length " << length;
            if (length % kBlockSize == 0) {
                EXPECT_EQ(actualReg, expectedReg) << length;
            }
            if (!decrypting) continue;
            // The same as the program deciphers a chunk on a crew.
            actual = original;
            actualReg = iv;
            DecryptAsProgram(GetParam(), *tables, actualReg, actual.data(), length, 3);
            ASSERT_EQ(actual, expected) << "in ranges, length " << length;
            if (length % kBlockSize == 0) {
                EXPECT_EQ(actualReg, expectedReg) << "in ranges, length " << length;
            }
        }
}

TEST_P(EngineTest, EncryptThenDecryptRestores) {
    auto tables = PermutationTables(13);
    TestRandom random{14};
    const FeedbackRegister iv = RandomBlock(random);
    for (std::size_t length : kLengths) {
        const std::vector<std::uint8_t> original = RandomBytes(random, length);
        std::vector<std::uint8_t> data = original;
        FeedbackRegister reg = iv;
        EncryptSpan(GetParam(), *tables, reg, data.data(), length);
        if (length >= kBlockSize) {
            EXPECT_NE(data, original);
        }
        reg = iv;
        DecryptAsProgram(GetParam(), *tables, reg, data.data(), length, 4);
        ASSERT_EQ(data, original) << length;
    }
}

TEST_P(EngineTest, ChunkedCallsMatchOneCall) {
    auto tables = RandomTables(15);
    TestRandom random{16};
    const FeedbackRegister iv = RandomBlock(random);
    const std::size_t length = 3 * 4096 + 5;
    const std::vector<std::uint8_t> original = RandomBytes(random, length);
    for (bool decrypting : {false, true}) {
        std::vector<std::uint8_t> whole = original, chunked = original;
        FeedbackRegister wholeReg = iv, chunkReg = iv;
        CryptSpan(GetParam(), *tables, wholeReg, decrypting, whole.data(), length);
        for (std::size_t off = 0; off < length;) {
            std::size_t n = kBlockSize * RandomBelow(random, 40);
            n = std::min(n, length - off);
            // A decryption in one call (as a batch streams a file) or in ranges on 0 to 3 threads.
            const auto how = static_cast<unsigned>(RandomBelow(random, 5));
            if (!decrypting || how == 4)
                CryptSpan(GetParam(), *tables, chunkReg, decrypting, chunked.data() + off, n);
            else
                DecryptInRanges(GetParam(), *tables, chunkReg, chunked.data() + off, n,
                                1 + static_cast<unsigned>(RandomBelow(random, kProgramRanges)), how);
            off += n;
        }
        EXPECT_EQ(chunked, whole) << "decrypting " << decrypting;
    }
}

// Every worker count the program can use, with its ranges (one without workers, many with),
// and other counts of ranges, more than the blocks among them: the bytes of one call.
TEST_P(EngineTest, DecryptionDoesNotDependOnRangesOrThreads) {
    auto tables = RandomTables(17);
    TestRandom random{18};
    const FeedbackRegister iv = RandomBlock(random);
    for (std::size_t length : {std::size_t{33}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
                               std::size_t{4096}, (std::size_t{1} << 20) + 1, std::size_t{1} << 20}) {
        const std::vector<std::uint8_t> original = RandomBytes(random, length);
        std::vector<std::uint8_t> expected = original;
        FeedbackRegister expectedReg = iv;
        CryptByBlocks(*tables, expectedReg, true, expected);
        // (ranges, threads): the program's for each worker count, then other counts of ranges.
        std::vector<std::pair<unsigned, unsigned>> runs;
        for (unsigned workers = 0; workers <= kProgramMaxWorkers; ++workers)
            runs.emplace_back(workers == 0 ? 1 : kProgramRanges, workers);
        for (unsigned ranges : {2u, 3u, 7u, 16u, 1u << 17}) runs.emplace_back(ranges, 2);
        for (const auto& [ranges, threads] : runs) {
            std::vector<std::uint8_t> data = original;
            FeedbackRegister reg = iv;
            DecryptInRanges(GetParam(), *tables, reg, data.data(), length, ranges, threads);
            ASSERT_EQ(data, expected)
                << length << " bytes, " << ranges << " ranges, " << threads << " threads";
            if (length % kBlockSize == 0) {
                EXPECT_EQ(reg, expectedReg);
            }
        }
    }
}

// A span decrypted chunk after chunk, each planned from the register the plan before it
// left, before the ranges of the chunk before have run (the program plans a chunk as soon
// as it is read): the same bytes as one call.
TEST_P(EngineTest, ChunksPlannedAheadMatchOneCall) {
    auto tables = RandomTables(19);
    TestRandom random{20};
    const FeedbackRegister iv = RandomBlock(random);
    const std::size_t length = (std::size_t{3} << 16) + 5;
    const std::vector<std::uint8_t> original = RandomBytes(random, length);
    std::vector<std::uint8_t> expected = original;
    FeedbackRegister expectedReg = iv;
    CryptByBlocks(*tables, expectedReg, true, expected);
    for (std::size_t chunk : {std::size_t{16}, std::size_t{4096}, std::size_t{1} << 16, length}) {
        for (unsigned workers : {0u, 1u, 3u, 8u}) {
            std::vector<std::uint8_t> data = original;
            FeedbackRegister reg = iv;
            // Two chunks planned at a time; the older one's ranges run once the next is planned.
            std::vector<DecryptRangeWork> work[2];
            std::vector<FeedbackRegister> entry[2];
            std::size_t n = 0;
            for (std::size_t off = 0; off < length; off += chunk, ++n) {
                PlanDecryptRanges(work[n % 2], entry[n % 2], GetParam(), *tables, reg, data.data() + off,
                                  std::min(chunk, length - off), workers == 0 ? 1 : kProgramRanges);
                if (n > 0) RunRanges(work[(n - 1) % 2], workers);
            }
            RunRanges(work[(n - 1) % 2], workers);
            ASSERT_EQ(data, expected) << chunk << " bytes a chunk, " << workers << " workers";
        }
    }
}

// A bit flipped in ciphertext block j flips the same plaintext bit of block j only, garbles
// block j + 1 and leaves every later block intact.
TEST_P(EngineTest, CiphertextBitFlipReachesOnlyTheNextBlock) {
    auto tables = PermutationTables(19);
    TestRandom random{20};
    const FeedbackRegister iv = RandomBlock(random);
    const std::vector<std::uint8_t> plain = RandomBytes(random, 64 * kBlockSize);
    std::vector<std::uint8_t> cipher = plain;
    FeedbackRegister reg = iv;
    EncryptSpan(GetParam(), *tables, reg, cipher.data(), cipher.size());
    for (std::size_t j : {std::size_t{0}, std::size_t{5}, std::size_t{62}}) {
        const std::size_t i = RandomBelow(random, 16);
        const std::uint8_t bits = static_cast<std::uint8_t>(1 + RandomBelow(random, 255));
        std::vector<std::uint8_t> data = cipher;
        data[j * kBlockSize + i] ^= bits;
        reg = iv;
        DecryptAsProgram(GetParam(), *tables, reg, data.data(), data.size(), 3);
        for (std::size_t p = 0; p < data.size(); ++p) {
            const std::size_t block = p / kBlockSize;
            if (block == j) {
                EXPECT_EQ(data[p] ^ plain[p], p % kBlockSize == i ? bits : 0) << p;
            } else if (block != j + 1) {
                EXPECT_EQ(data[p], plain[p]) << p;
            }
        }
        EXPECT_FALSE(std::equal(data.begin() + (j + 1) * kBlockSize, data.begin() + (j + 2) * kBlockSize,
                                plain.begin() + (j + 1) * kBlockSize));
    }
}

// The layout handed to the engine serves those very tables, on every path, as the calls that
// lay out the tables themselves; other tables (even at the same address once the layout is
// forgotten) are never given it.
TEST_P(EngineTest, APreparedLayoutServesItsOwnTablesOnly) {
    auto tables = PermutationTables(21);
    auto other = PermutationTables(22);
    auto prepared = std::make_unique<PreparedTables>();
    PrepareTables(*tables, *prepared);
    TestRandom random{23};
    const FeedbackRegister iv = RandomBlock(random);
    const std::vector<std::uint8_t> original = RandomBytes(random, 4097);
    for (const InternalKeys* keys : {tables.get(), other.get()}) {
        std::vector<std::uint8_t> expected = original, data = original;
        FeedbackRegister model = iv, feedback = iv;
        CryptByBlocks(*keys, model, false, expected);
        UsePreparedTables(tables.get(), prepared.get());
        EncryptSpan(GetParam(), *keys, feedback, data.data(), data.size());
        const CipherBlock block = EncipherBlockOn(GetParam(), *keys, iv);
        UsePreparedTables(nullptr, nullptr);
        EXPECT_EQ(data, expected) << (keys == tables.get() ? "own" : "other");
        EXPECT_EQ(block, reference::EncipherBlock(*keys, iv)) << (keys == tables.get() ? "own" : "other");
    }
    // Forgotten: the same object with other contents is laid out afresh.
    *tables = *other;
    EXPECT_EQ(EncipherBlockOn(GetParam(), *tables, iv), reference::EncipherBlock(*other, iv));
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineTest, testing::ValuesIn(AvailablePaths()), PathName);

TEST(PermuteBitsTest, SingleBitMovesBackBByBit) {
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned b = 0; b < 8; ++b) {
            CipherBlock in{}, expected{};
            in[i] = static_cast<std::uint8_t>(1u << b);
            expected[(i + 16 - b) % 16] = static_cast<std::uint8_t>(1u << b);
            EXPECT_EQ(PermuteBits(in), expected) << i << " " << b;
            EXPECT_EQ(reference::PermuteBits(in), expected) << i << " " << b;
        }
}

TEST(DefaultDecryptThreadsTest, NoneOnOneCoreOneForSmallSpansAndBoundedForLarge) {
    constexpr std::size_t kLarge = std::size_t{1} << 28;
    struct Case {
        std::size_t length;
        unsigned cores, threads;
    };
    for (const Case& c : {Case{kLarge, 1, 0}, Case{4096, 1, 0}, Case{0, 4, 1}, Case{4096, 15, 1},
                          Case{kLarge, 2, 1}, Case{kLarge, 15, 14}, Case{kLarge, 64, 16}})
        EXPECT_EQ(DefaultDecryptThreads(c.length, c.cores), c.threads) << c.length << " " << c.cores;
}

}  // namespace
