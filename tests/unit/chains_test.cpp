// Several spans encrypted as interleaved chains in one call against each span encrypted
// alone by EncryptSpan, on every available path: the bytes and the register of each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cipher/engine.h"
#ifdef TOLVANEX_HAVE_X86_FAST
#include "cipher/fast_x86.h"
#endif
#include "support/test_tables.h"
#include "unit/cipher_paths.h"

namespace {

const std::size_t kLengths[] = {0, 1, 15, 16, 17, 4095, 4096, 65537};

std::string Describe(const std::vector<std::size_t>& lengths) {
    std::string text = std::to_string(lengths.size()) + " chains:";
    for (std::size_t n : lengths) text += " " + std::to_string(n);
    return text;
}

// Spans of `lengths` bytes, each with its own vector and data, through one EncryptChains
// call and each through EncryptSpan alone.
void ExpectChainsMatchSpansAlone(CipherPath path, const InternalKeys& tables, TestRandom& random,
                                 const std::vector<std::size_t>& lengths) {
    const std::size_t count = lengths.size();
    std::vector<std::vector<std::uint8_t>> chained(count), alone(count);
    std::vector<FeedbackRegister> chainedReg(count), aloneReg(count);
    std::vector<ChainSpan> spans(count);
    for (std::size_t i = 0; i < count; ++i) {
        chained[i] = alone[i] = RandomBytes(random, lengths[i]);
        chainedReg[i] = aloneReg[i] = RandomBlock(random);
        spans[i] = ChainSpan{&chainedReg[i], chained[i].data(), lengths[i]};
    }
    EncryptChains(path, tables, spans.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EncryptSpan(path, tables, aloneReg[i], alone[i].data(), lengths[i]);
        ASSERT_EQ(chained[i], alone[i]) << Describe(lengths) << ", span " << i;
        EXPECT_EQ(chainedReg[i], aloneReg[i]) << Describe(lengths) << ", span " << i;
    }
}

class ChainsTest : public testing::TestWithParam<CipherPath> {};

TEST_P(ChainsTest, EverySpanOfEqualLengthMatchesItsSpanAlone) {
    auto tables = PermutationTables(31);
    TestRandom random{32};
    for (std::size_t count = 1; count <= kMaxChains; ++count)
        for (std::size_t length : kLengths)
            ExpectChainsMatchSpansAlone(GetParam(), *tables, random, std::vector<std::size_t>(count, length));
}

// Chains that end one after another, in every order, and more spans than run together.
TEST_P(ChainsTest, SpansOfMixedLengthsMatchTheirSpansAlone) {
    auto tables = RandomTables(33);
    TestRandom random{34};
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {65537, 4096, 17, 0});
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {0, 15, 4095, 65537});
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {16, 65537, 1});
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {4097, 4096, 4095, 4094, 17, 16});
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {1, 17, 33, 49, 65537, 15, 16, 0, 4096});
    for (int round = 0; round < 40; ++round) {
        std::vector<std::size_t> lengths(1 + RandomBelow(random, kMaxChains));
        for (std::size_t& n : lengths) n = kLengths[RandomBelow(random, std::size(kLengths))];
        ExpectChainsMatchSpansAlone(GetParam(), *tables, random, lengths);
    }
    EXPECT_NO_FATAL_FAILURE(EncryptChains(GetParam(), *tables, nullptr, 0));
}

// With the layout handed to the engine, as the program runs, the same bytes as without.
TEST_P(ChainsTest, APreparedLayoutGivesTheSameChains) {
    auto tables = PermutationTables(35);
    auto prepared = std::make_unique<PreparedTables>();
    PrepareTables(*tables, *prepared);
    TestRandom random{36};
    UsePreparedTables(tables.get(), prepared.get());
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {4095, 65537, 16, 17});
    ExpectChainsMatchSpansAlone(GetParam(), *tables, random, {4096, 4096});
    UsePreparedTables(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, ChainsTest, testing::ValuesIn(AvailablePaths()), PathName);

#ifdef TOLVANEX_HAVE_X86_FAST
// The two forms of the fast chains' rounds, AVX2 and AVX-512, against each other and against
// the portable path, on spans that end at block and 64 KiB edges and before one another.
TEST(ChainsWideTest, BothFastFormsMatchThePortablePath) {
    if (!X86FastSupported() || !X86WideSupported()) GTEST_SKIP() << "this processor lacks AVX-512";
    auto tables = RandomTables(37);
    auto prepared = std::make_unique<PreparedTables>();
    PrepareTables(*tables, *prepared);
    TestRandom random{38};
    const std::size_t lengths[] = {0, 1, 16, 17, 4095, 65535, 65536, 65537, 131072 + 16, 131072 + 31};
    for (int round = 0; round < 30; ++round) {
        const std::size_t count = 2 + RandomBelow(random, 2 * kMaxChains - 1);
        std::vector<std::vector<std::uint8_t>> data[3];
        std::vector<FeedbackRegister> regs[3];
        std::vector<ChainSpan> spans[3];
        for (int form = 0; form < 3; ++form) {
            data[form].resize(count);
            regs[form].resize(count);
            spans[form].resize(count);
        }
        std::string shape = std::to_string(count) + " chains:";
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t n = lengths[RandomBelow(random, std::size(lengths))];
            shape += " " + std::to_string(n);
            const std::vector<std::uint8_t> bytes = RandomBytes(random, n);
            const FeedbackRegister reg = RandomBlock(random);
            for (int form = 0; form < 3; ++form) {
                data[form][i] = bytes;
                regs[form][i] = reg;
                spans[form][i] = ChainSpan{&regs[form][i], data[form][i].data(), n};
            }
        }
        EncryptChains(CipherPath::Portable, *tables, spans[0].data(), count);
        for (std::size_t first = 0; first < count; first += kMaxChains) {
            const std::size_t group = std::min(kMaxChains, count - first);
            EncryptChainsX86(*tables, *prepared, spans[1].data() + first, group, false);
            EncryptChainsX86(*tables, *prepared, spans[2].data() + first, group, true);
        }
        for (int form = 1; form < 3; ++form) {
            const char* name = form == 2 ? ", AVX-512" : ", AVX2";
            EXPECT_EQ(data[form], data[0]) << shape << name;
            // The register after a short last block is unspecified.
            for (std::size_t i = 0; i < count; ++i)
                if (spans[0][i].length % kBlockSize == 0) {
                    EXPECT_EQ(regs[form][i], regs[0][i]) << shape << name << ", span " << i;
                }
        }
    }
}
#endif

}  // namespace
