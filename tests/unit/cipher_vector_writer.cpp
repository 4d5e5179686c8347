// Writes tests/vectors/cipher.vec from the literal transcriptions alone: the tables by
// tests/support/reference_generate.cpp, the transform and the feedback by
// tests/support/reference_cipher.cpp. Nothing of cipher/ is used here. Disabled; run with
//   unit_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteCipherVectors'
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/reference_cipher.h"
#include "support/reference_generate.h"
#include "support/test_tables.h"
#include "support/vector_file.h"

namespace {

// The key typed as the numbers 1 to 16 (byte 15 first), and the program's default vector,
// "TOLVANEX DEFAULT" from byte 15 down to byte 0.
const char* const kCountingKey = "100f0e0d0c0b0a090807060504030201";
const char* const kOtherKey = "3a91c4e07f1b5d2866f0a3b9d4172ec5";
const char* const kThirdKey = "deadbeef0123456789abcdeffedcba98";
const char* const kZero = "00000000000000000000000000000000";
const char* const kDefaultVector = "544c55414645442058454e41564c4f54";

// The first hex pair becomes byte 0, so kCountingKey puts 0x10 in byte 0 and 0x01 in byte 15.
// Missing bytes stay zero and surplus ones are dropped.
CipherBlock BlockFromHex(const std::string& hex) {
    const std::vector<std::uint8_t> bytes = FromHex(hex);
    CipherBlock block{};
    for (std::size_t i = 0; i < block.size() && i < bytes.size(); ++i) block[i] = bytes[i];
    return block;
}

std::unique_ptr<InternalKeys> ReferenceTables(const std::string& keyHex) {
    auto tables = std::make_unique<InternalKeys>();
    RefGenerateTables(BlockFromHex(keyHex), *tables);
    return tables;
}

// Cipher feedback over a whole file, one reference step per block from the vector.
std::vector<std::uint8_t> ReferenceChain(const InternalKeys& tables, const CipherBlock& iv, bool decrypting,
                                         const std::vector<std::uint8_t>& in) {
    // The output is as long as the input, with no padding; an empty input skips the loop and gives
    // an empty result.
    std::vector<std::uint8_t> out(in.size());
    FeedbackRegister reg = iv;
    for (std::size_t off = 0; off < in.size(); off += 16) {
        // The last step may be short: 33 bytes go through as 16, 16 and 1.
        const std::size_t n = in.size() - off < 16 ? in.size() - off : 16;
        CipherBlock data{};
        for (std::size_t i = 0; i < n; ++i) data[i] = in[off + i];
        // CryptBlock also updates `reg`, which carries the chain from one block to the next; the
        // blocks must therefore run in file order.
        const CipherBlock result = reference::CryptBlock(tables, reg, decrypting, data, n);
        for (std::size_t i = 0; i < n; ++i) out[off + i] = result[i];
    }
    return out;
}

// For example, 4097 gives "4097 bytes = 256 blocks + 1".
std::string LengthNote(std::size_t length) {
    const std::size_t blocks = length / 16, tail = length % 16;
    return std::to_string(length) + " bytes = " + std::to_string(blocks) + " blocks + " +
           std::to_string(tail);
}

// For each of two keys, writes a tables line, six encipher lines and two runs of four crypt lines.
// The inputs come from the shared stream, so changing the number or order of draws here also
// changes the chain records written later.
void WriteBlockRecords(std::ofstream& file, TestRandom& random) {
    for (const char* keyHex : {kCountingKey, kOtherKey}) {
        const auto tables = ReferenceTables(keyHex);
        file << "# The tables RefGenerateTables makes from this key; reference::EncipherBlock and\n"
                "# reference::CryptBlock over them, inputs drawn once and written as they are.\n"
             << "tables " << keyHex << '\n';
        for (int i = 0; i < 6; ++i) {
            // The first input is the zero block and takes no draw from the stream.
            const CipherBlock in = i == 0 ? CipherBlock{} : RandomBlock(random);
            const CipherBlock out = reference::EncipherBlock(*tables, in);
            file << "encipher " << ToHex(in.data(), 16) << ' ' << ToHex(out.data(), 16) << '\n';
        }
        for (bool decrypting : {false, true}) {
            // Each direction starts from a new register, so the encrypting and decrypting runs are
            // separate files, not one continued.
            FeedbackRegister reg = RandomBlock(random);
            // The short block comes last, as in a real file: no later step continues from the
            // register it leaves.
            for (std::size_t n : {16u, 16u, 16u, 5u}) {
                const CipherBlock data = RandomBlock(random);
                // Copied first because CryptBlock overwrites `reg`, and the record needs both
                // states.
                const FeedbackRegister before = reg;
                const CipherBlock result = reference::CryptBlock(*tables, reg, decrypting, data, n);
                file << "crypt " << (decrypting ? 'D' : 'E') << ' ' << ToHex(before.data(), 16) << ' '
                     << ToHex(data.data(), n) << ' ' << ToHex(result.data(), n) << ' '
                     << ToHex(reg.data(), 16) << '\n';
            }
        }
    }
}

// One whole-file record to make. The multiplier also picks the output form: with 0 both texts are
// written in full as hex, otherwise as a rule and a fingerprint, which keeps even a record of
// 4194321 bytes to a short line.
struct ChainCase {
    const char* keyHex;
    const char* vectorHex;  // nullptr: a vector drawn from the random stream
    std::size_t length;
    unsigned multiplier;  // 0: the plaintext is drawn from the random stream, written as hex
    unsigned addend;
};

// Builds the plaintext, encrypts it, checks the way back and only then writes, so a failed check
// leaves no partial record. The function returns void because the ASSERT macros leave it with a
// plain return.
void WriteChainRecord(std::ofstream& file, TestRandom& random, const ChainCase& c) {
    const auto tables = ReferenceTables(c.keyHex);
    // The vector is drawn before the plaintext; swapping the two would change the records.
    const CipherBlock ivBlock = c.vectorHex ? BlockFromHex(c.vectorHex) : RandomBlock(random);
    std::vector<std::uint8_t> plain;
    std::string in;
    if (c.multiplier == 0) {
        plain = RandomBytes(random, c.length);
        in = ToHex(plain.data(), plain.size());
    } else {
        in = PatternRule(c.multiplier, c.addend, c.length);
        // The bytes come from parsing the rule just written, so the text in the file and the
        // encrypted data cannot differ.
        ASSERT_TRUE(PatternBytes(in, plain));
    }
    const std::vector<std::uint8_t> cipher = ReferenceChain(*tables, ivBlock, false, plain);
    ASSERT_EQ(ReferenceChain(*tables, ivBlock, true, cipher), plain);
    file << "# " << LengthNote(c.length)
         << ": reference::CryptBlock block by block from iv over\n"
            "# RefGenerateTables(key) gave Out"
         << (c.multiplier != 0 ? " (written as its fingerprint)" : "")
         << ", and decrypting Out with it gave In.\n";
    // Every field is one name=value word, the form RecordField looks for. A length of 0 writes
    // "in=" and "out=" with nothing behind them, which still count as present, with empty values.
    file << "chain key=" << c.keyHex << " iv=" << ToHex(ivBlock.data(), 16) << " in=" << in << " out=";
    if (c.multiplier == 0) {
        file << ToHex(cipher.data(), cipher.size());
    } else {
        file << "fnv1a64(" << Fnv1a64Hex(cipher.data(), cipher.size()) << ")";
    }
    file << '\n';
}

}  // namespace

// The DISABLED_ prefix keeps normal test runs from rewriting the known answers; it takes the flag
// for disabled tests to run this.
TEST(CipherVectors, DISABLED_WriteCipherVectors) {
    // Opening the stream empties an existing file at once, so a run that fails later leaves it
    // incomplete.
    std::ofstream file(TOLVANEX_VECTORS "/cipher.vec");
    ASSERT_TRUE(file);
    file << "# Known answers for the block transform, one cipher-feedback step and whole files.\n"
            "# Written by CipherVectors.DISABLED_WriteCipherVectors (tests/unit/cipher_vector_writer.cpp)\n"
            "# from the literal transcriptions alone: tables by tests/support/reference_generate.cpp,\n"
            "# the transform and the feedback by tests/support/reference_cipher.cpp; never by the\n"
            "# code under test. Hex is byte 0 first; a key's byte 15 is the first number typed.\n"
            "#\n"
            "# tables <key>: the records that follow use the tables generated from this key\n"
            "# encipher <input> <output>\n"
            "# crypt <E|D> <register before> <data (n bytes)> <result (n bytes)> <register after>\n"
            "#   Consecutive crypt lines continue one file: each starts from the register before it.\n"
            "# chain key=<key> iv=<vector> in=<plaintext> out=<ciphertext>\n"
            "#   A whole file: encrypting In from the vector under the tables of the key gives Out,\n"
            "#   and decrypting Out gives In. An empty file has empty In and Out. A long In is\n"
            "#   given by a rule, in=pattern(i*M+A,N): N bytes, byte i (from 0) is (i*M + A) mod 256;\n"
            "#   its Out by out=fnv1a64(D): D is the FNV-1a 64 (offset basis cbf29ce484222325,\n"
            "#   prime 100000001b3, one byte at a time) of the whole ciphertext.\n";
    // The fixed seed makes every run draw the same inputs. All records share this stream, so new
    // cases that draw from it belong at the end of the list if the earlier records are to stay as
    // they are.
    TestRandom random{2024};
    WriteBlockRecords(file, random);
    // The lengths lie on and beside block edges (15, 16, 17) and around larger sizes: 65535 to
    // 65537 surround 64 KiB, 1048593 is 1 MiB + 17 and 4194321 is 4 MiB + 17. Lengths up to 81 are
    // written in full; from 4097 on a pattern is used.
    const ChainCase chains[] = {
        {kCountingKey, kDefaultVector, 0, 0, 0},
        {kCountingKey, kDefaultVector, 1, 0, 0},
        {kCountingKey, kDefaultVector, 15, 0, 0},
        {kCountingKey, kDefaultVector, 16, 0, 0},
        {kCountingKey, kDefaultVector, 17, 0, 0},
        {kOtherKey, nullptr, 31, 0, 0},
        {kOtherKey, nullptr, 32, 0, 0},
        {kOtherKey, nullptr, 33, 0, 0},
        {kZero, kZero, 33, 0, 0},
        {kThirdKey, nullptr, 47, 0, 0},
        {kThirdKey, nullptr, 48, 0, 0},
        {kThirdKey, nullptr, 49, 0, 0},
        {kCountingKey, nullptr, 63, 0, 0},
        {kCountingKey, nullptr, 64, 0, 0},
        {kCountingKey, nullptr, 65, 0, 0},
        {kOtherKey, nullptr, 81, 0, 0},
        {kOtherKey, nullptr, 4097, 7, 3},
        {kThirdKey, nullptr, 65535, 13, 101},
        {kThirdKey, nullptr, 65536, 7, 3},
        {kCountingKey, kDefaultVector, 65537, 7, 3},
        {kOtherKey, nullptr, 1048576, 7, 3},
        {kCountingKey, kDefaultVector, 1048593, 7, 3},
        {kThirdKey, nullptr, 4194321, 251, 17},
    };
    // A failed ASSERT in WriteChainRecord ends only that call; the loop goes on with the next
    // case, and the test is still reported as failed.
    for (const ChainCase& c : chains) WriteChainRecord(file, random, c);
}
