// Known answers from tests/vectors/cipher.vec, which the literal reference transcription
// wrote (see the disabled generator at the end), checked against every available path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/block.h"
#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "support/reference_cipher.h"
#include "support/test_tables.h"
#include "support/vector_file.h"

namespace {

const char* const kVectorFile = TOLVANEX_VECTORS "/cipher.vec";

std::unique_ptr<InternalKeys> MakeTables(const std::string& kind, std::uint64_t seed) {
    return kind == "permutation" ? PermutationTables(seed) : RandomTables(seed);
}

CipherBlock ToBlock(const std::vector<std::uint8_t>& bytes) {
    CipherBlock block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
    return block;
}

TEST(CipherVectors, EveryPathAndCryptBlockGiveTheKnownAnswers) {
    std::ifstream file(kVectorFile);
    ASSERT_TRUE(file) << kVectorFile;
    std::unique_ptr<InternalKeys> tables;
    int encipherCases = 0, cryptCases = 0;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        SCOPED_TRACE(line);
        if (tag == "tables") {
            std::string kind;
            std::uint64_t seed = 0;
            fields >> kind >> seed;
            tables = MakeTables(kind, seed);
        } else if (tag == "encipher") {
            std::string inHex, outHex;
            fields >> inHex >> outHex;
            const std::vector<std::uint8_t> in = FromHex(inHex), out = FromHex(outHex);
            ASSERT_TRUE(in.size() == 16 && out.size() == 16);
            ASSERT_TRUE(tables);
            EXPECT_EQ(EncipherBlock(*tables, ToBlock(in)), ToBlock(out));
            for (CipherPath path : {CipherPath::Portable, CipherPath::Fast}) {
                if (CipherPathAvailable(path)) {
                    EXPECT_EQ(EncipherBlockOn(path, *tables, ToBlock(in)), ToBlock(out));
                }
            }
            ++encipherCases;
        } else if (tag == "crypt") {
            std::string direction, regHex, dataHex, resultHex, afterHex;
            fields >> direction >> regHex >> dataHex >> resultHex >> afterHex;
            const std::vector<std::uint8_t> reg = FromHex(regHex), data = FromHex(dataHex),
                                            result = FromHex(resultHex), after = FromHex(afterHex);
            ASSERT_TRUE(after.size() == 16);
            ASSERT_TRUE(tables && reg.size() == 16 && !data.empty() && data.size() <= 16 &&
                        result.size() == data.size());
            const bool decrypting = direction == "D";
            FeedbackRegister feedback = ToBlock(reg);
            CipherBlock out{};
            CryptBlock(*tables, feedback, decrypting, ToBlock(data), out, data.size());
            EXPECT_TRUE(std::equal(result.begin(), result.end(), out.begin()));
            if (data.size() == 16) {
                EXPECT_EQ(feedback, ToBlock(after));
            }
            ++cryptCases;
        } else {
            ADD_FAILURE() << "unknown line";
        }
    }
    EXPECT_GT(encipherCases, 0);
    EXPECT_GT(cryptCases, 0);
}

// Writes the vector file from the reference transcription. Run on purpose only:
//   unit_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteCipherVectors'
TEST(CipherVectors, DISABLED_WriteCipherVectors) {
    std::ofstream file(kVectorFile);
    ASSERT_TRUE(file);
    file << "# Known answers for the block transform and one cipher-feedback step.\n"
            "# Written by the literal bit-by-bit transcription tests/support/reference_cipher.cpp\n"
            "# (generator: CipherVectors.DISABLED_WriteCipherVectors in\n"
            "# tests/unit/cipher_vectors_test.cpp), never by the code under test.\n"
            "# tables <random|permutation> <seed>: table set from tests/support/test_tables.cpp\n"
            "# encipher <input> <output>\n"
            "# crypt <E|D> <register before> <data (n bytes)> <result (n bytes)> <register after>\n"
            "# Consecutive crypt lines continue one file: each starts from the register before it.\n";
    TestRandom random{2024};
    for (const char* kind : {"random", "permutation"})
        for (std::uint64_t seed : {1u, 2u}) {
            auto tables = MakeTables(kind, seed);
            file << "tables " << kind << ' ' << seed << '\n';
            for (int i = 0; i < 6; ++i) {
                CipherBlock in = i == 0 ? CipherBlock{} : RandomBlock(random);
                CipherBlock out = reference::EncipherBlock(*tables, in);
                file << "encipher " << ToHex(in.data(), 16) << ' ' << ToHex(out.data(), 16) << '\n';
            }
            for (bool decrypting : {false, true}) {
                FeedbackRegister reg = RandomBlock(random);
                for (std::size_t n : {16u, 16u, 16u, 5u}) {
                    const CipherBlock data = RandomBlock(random);
                    const FeedbackRegister before = reg;
                    const CipherBlock result = reference::CryptBlock(*tables, reg, decrypting, data, n);
                    file << "crypt " << (decrypting ? 'D' : 'E') << ' ' << ToHex(before.data(), 16) << ' '
                         << ToHex(data.data(), n) << ' ' << ToHex(result.data(), n) << ' '
                         << ToHex(reg.data(), 16) << '\n';
                }
            }
        }
}

}  // namespace
