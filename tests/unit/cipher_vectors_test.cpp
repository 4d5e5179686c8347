// Known answers from tests/vectors/cipher.vec, which the literal reference transcriptions
// wrote (tests/unit/cipher_vector_writer.cpp), checked against the program's engine: every
// available path, whole spans, block by block and random cuts, both directions, decryption
// in ranges on threads as the program runs it, and encryption as one of several chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cipher/block.h"
#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "support/reference_generate.h"
#include "support/test_tables.h"
#include "support/vector_file.h"
#include "unit/cipher_paths.h"
#include "unit/decrypt_in_ranges.h"

namespace {

const char* const kVectorFile = TOLVANEX_VECTORS "/cipher.vec";

CipherBlock ToBlock(const std::vector<std::uint8_t>& bytes) {
    CipherBlock block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
    return block;
}

// Hex of any length, the empty text included; false for anything else.
bool ParseHex(const std::string& hex, std::vector<std::uint8_t>& bytes) {
    bytes = FromHex(hex);
    return bytes.size() * 2 == hex.size();
}

// The tables of a record's key, made by the independent generation (the program's own is
// pinned by generate.vec), each key once.
const InternalKeys& TablesOf(const std::string& keyHex) {
    static std::map<std::string, std::unique_ptr<InternalKeys>> made;
    std::unique_ptr<InternalKeys>& tables = made[keyHex];
    if (!tables) {
        std::vector<std::uint8_t> key;
        EXPECT_TRUE(ParseHex(keyHex, key) && key.size() == kBlockSize) << keyHex;
        tables = std::make_unique<InternalKeys>();
        RefGenerateTables(ToBlock(key), *tables);
    }
    return *tables;
}

const char* PathName(CipherPath path) { return path == CipherPath::Fast ? "fast" : "portable"; }

void CryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
               std::uint8_t* data, std::size_t length) {
    if (decrypting)
        DecryptSpan(path, tables, feedback, data, length);
    else
        EncryptSpan(path, tables, feedback, data, length);
}

// How a file is handed to the engine: all at once, one block per call, in random runs of
// whole blocks (some empty, the decryptions in random ranges on a random number of threads),
// for a decryption all at once in the program's ranges on the most workers it starts, or, for
// an encryption, all at once as one of several chains of one call.
enum class Cut { Whole, Blocks, Random, Ranges, Chains };
const Cut kCuts[] = {Cut::Whole, Cut::Blocks, Cut::Random, Cut::Ranges, Cut::Chains};
const char* CutName(Cut cut) {
    switch (cut) {
        case Cut::Whole: return "whole";
        case Cut::Blocks: return "block by block";
        case Cut::Random: return "random cuts";
        case Cut::Ranges: return "ranges on threads";
        case Cut::Chains: return "one of several chains";
    }
    return "?";
}

// `data` rewritten in place from the vector as one file; the register left behind.
FeedbackRegister CryptFile(CipherPath path, const InternalKeys& tables, const InitVector& iv, bool decrypting,
                           Cut cut, std::vector<std::uint8_t>& data, TestRandom& random) {
    FeedbackRegister feedback;
    ResetFeedback(feedback, iv);
    const std::size_t length = data.size();
    const std::size_t blocks = length / kBlockSize;
    switch (cut) {
        case Cut::Whole: CryptSpan(path, tables, feedback, decrypting, data.data(), length); break;
        case Cut::Blocks:
            for (std::size_t off = 0; off < length; off += kBlockSize)
                CryptSpan(path, tables, feedback, decrypting, data.data() + off,
                          std::min(kBlockSize, length - off));
            break;
        case Cut::Random:
            // About twenty runs per file, whatever its length.
            for (std::size_t off = 0; off < length;) {
                const std::size_t n =
                    std::min(length - off, kBlockSize * RandomBelow(random, blocks / 10 + 3));
                if (decrypting)
                    DecryptInRanges(path, tables, feedback, data.data() + off, n,
                                    1 + static_cast<unsigned>(RandomBelow(random, kProgramRanges)),
                                    static_cast<unsigned>(RandomBelow(random, 4)));
                else
                    EncryptSpan(path, tables, feedback, data.data() + off, n);
                off += n;
            }
            break;
        case Cut::Ranges:
            // Decryption only: encryption is serial.
            DecryptAsProgram(path, tables, feedback, data.data(), length, kProgramMaxWorkers);
            break;
        case Cut::Chains: {
            // Encryption only: the file among 2 to 4 chains, the others of random lengths up
            // to twice its own, so that it ends before some and after others.
            const std::size_t count = 2 + RandomBelow(random, kMaxChains - 1);
            const std::size_t at = RandomBelow(random, count);
            std::vector<std::vector<std::uint8_t>> others(count);
            std::vector<FeedbackRegister> registers(count);
            std::vector<ChainSpan> spans(count);
            for (std::size_t i = 0; i < count; ++i) {
                if (i == at) {
                    spans[i] = ChainSpan{&feedback, data.data(), length};
                    continue;
                }
                others[i] = RandomBytes(random, RandomBelow(random, 2 * length + 40));
                registers[i] = RandomBlock(random);
                spans[i] = ChainSpan{&registers[i], others[i].data(), others[i].size()};
            }
            EncryptChains(path, tables, spans.data(), count);
            break;
        }
    }
    return feedback;
}

// The program's block step, CryptBlock, over the whole file.
std::vector<std::uint8_t> CryptBlockByBlock(const InternalKeys& tables, const InitVector& iv, bool decrypting,
                                            const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(in.size());
    FeedbackRegister feedback;
    ResetFeedback(feedback, iv);
    CipherBlock input{}, output{};
    for (std::size_t off = 0; off < in.size(); off += kBlockSize) {
        const std::size_t n = std::min(kBlockSize, in.size() - off);
        std::copy_n(in.begin() + static_cast<long>(off), n, input.begin());
        CryptBlock(tables, feedback, decrypting, input, output, n);
        std::copy_n(output.begin(), n, out.begin() + static_cast<long>(off));
    }
    return out;
}

// A chain record's ciphertext: its bytes, or only the fingerprint of a long one.
struct ExpectedCipher {
    std::vector<std::uint8_t> bytes;
    bool fingerprintOnly = false;
    std::string fingerprint;
};

bool ParseCipher(const std::string& text, ExpectedCipher& expected) {
    const std::string prefix = "fnv1a64(";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        expected.fingerprintOnly = true;
        expected.fingerprint = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        return text.back() == ')' && expected.fingerprint.size() == 16;
    }
    return ParseHex(text, expected.bytes);
}

bool Matches(const std::vector<std::uint8_t>& got, const ExpectedCipher& expected) {
    if (expected.fingerprintOnly) return Fnv1a64Hex(got.data(), got.size()) == expected.fingerprint;
    return got == expected.bytes;
}

}  // namespace

TEST(CipherVectors, EveryPathAndCryptBlockGiveTheKnownAnswers) {
    const auto records = ReadVectorRecords(kVectorFile);
    const InternalKeys* tables = nullptr;
    int encipherCases = 0, cryptCases = 0;
    for (const auto& rec : records) {
        std::string line;
        for (const std::string& word : rec) line += word + " ";
        SCOPED_TRACE(line);
        const std::string& tag = rec[0];
        if (tag == "tables") {
            ASSERT_EQ(rec.size(), 2u);
            tables = &TablesOf(rec[1]);
        } else if (tag == "encipher") {
            ASSERT_EQ(rec.size(), 3u);
            const std::vector<std::uint8_t> in = FromHex(rec[1]), out = FromHex(rec[2]);
            ASSERT_TRUE(in.size() == 16 && out.size() == 16);
            ASSERT_TRUE(tables);
            EXPECT_EQ(EncipherBlock(*tables, ToBlock(in)), ToBlock(out));
            for (CipherPath path : AvailablePaths())
                EXPECT_EQ(EncipherBlockOn(path, *tables, ToBlock(in)), ToBlock(out)) << PathName(path);
            ++encipherCases;
        } else if (tag == "crypt") {
            ASSERT_EQ(rec.size(), 6u);
            const std::vector<std::uint8_t> reg = FromHex(rec[2]), data = FromHex(rec[3]),
                                            result = FromHex(rec[4]), after = FromHex(rec[5]);
            ASSERT_TRUE(after.size() == 16);
            ASSERT_TRUE(tables && reg.size() == 16 && !data.empty() && data.size() <= 16 &&
                        result.size() == data.size());
            const bool decrypting = rec[1] == "D";
            FeedbackRegister feedback = ToBlock(reg);
            CipherBlock out{};
            CryptBlock(*tables, feedback, decrypting, ToBlock(data), out, data.size());
            EXPECT_TRUE(std::equal(result.begin(), result.end(), out.begin()));
            if (data.size() == 16) {
                EXPECT_EQ(feedback, ToBlock(after));
            }
            // The same step as a one-block span on every path.
            for (CipherPath path : AvailablePaths()) {
                FeedbackRegister spanFeedback = ToBlock(reg);
                std::vector<std::uint8_t> span = data;
                CryptSpan(path, *tables, spanFeedback, decrypting, span.data(), span.size());
                EXPECT_EQ(span, result) << PathName(path);
                if (data.size() == 16) {
                    EXPECT_EQ(spanFeedback, ToBlock(after)) << PathName(path);
                }
            }
            ++cryptCases;
        } else {
            ASSERT_EQ(tag, "chain") << "unknown record";
        }
    }
    EXPECT_GT(encipherCases, 0);
    EXPECT_GT(cryptCases, 0);
}

TEST(CipherVectors, WholeFilesOnEveryPathAndEveryCutInBothDirections) {
    const auto records = ReadVectorRecords(kVectorFile);
    TestRandom random{99};
    std::vector<std::size_t> lengths;
    for (const auto& rec : records) {
        if (rec[0] != "chain") continue;
        std::string keyHex, ivHex, inText, outText;
        ASSERT_TRUE(RecordField(rec, "key", keyHex) && RecordField(rec, "iv", ivHex) &&
                    RecordField(rec, "in", inText) && RecordField(rec, "out", outText));
        SCOPED_TRACE("key=" + keyHex + " iv=" + ivHex + " in=" + inText.substr(0, 40));
        std::vector<std::uint8_t> ivBytes, plain;
        ASSERT_TRUE(ParseHex(ivHex, ivBytes) && ivBytes.size() == kBlockSize);
        ASSERT_TRUE(ParseHex(inText, plain) || PatternBytes(inText, plain));
        ExpectedCipher expected;
        ASSERT_TRUE(ParseCipher(outText, expected));
        if (!expected.fingerprintOnly) {
            ASSERT_EQ(expected.bytes.size(), plain.size());
        }
        const InternalKeys& tables = TablesOf(keyHex);
        const InitVector iv = ToBlock(ivBytes);
        lengths.push_back(plain.size());

        // The block step first; its ciphertext then stands for the record's in every check.
        const std::vector<std::uint8_t> cipher = CryptBlockByBlock(tables, iv, false, plain);
        ASSERT_TRUE(Matches(cipher, expected)) << "CryptBlock encrypting " << plain.size() << " bytes";
        ASSERT_EQ(CryptBlockByBlock(tables, iv, true, cipher), plain) << "CryptBlock decrypting";

        // After whole blocks the register holds the last ciphertext block.
        FeedbackRegister lastBlock;
        ResetFeedback(lastBlock, iv);
        const std::size_t blocks = plain.size() / kBlockSize;
        if (blocks > 0)
            std::copy_n(cipher.begin() + static_cast<long>((blocks - 1) * kBlockSize), kBlockSize,
                        lastBlock.begin());

        for (CipherPath path : AvailablePaths())
            for (Cut cut : kCuts)
                for (bool decrypting : {false, true}) {
                    if (cut == Cut::Ranges && !decrypting) continue;
                    if (cut == Cut::Chains && decrypting) continue;
                    SCOPED_TRACE(std::string(PathName(path)) + ", " + CutName(cut) +
                                 (decrypting ? ", decrypting " : ", encrypting ") +
                                 std::to_string(plain.size()) + " bytes");
                    std::vector<std::uint8_t> data = decrypting ? cipher : plain;
                    const FeedbackRegister after = CryptFile(path, tables, iv, decrypting, cut, data, random);
                    ASSERT_TRUE(data == (decrypting ? plain : cipher));
                    if (plain.size() % kBlockSize == 0) {
                        EXPECT_EQ(after, lastBlock);
                    }
                }
    }
    // The edges the file is meant to hold.
    ASSERT_FALSE(lengths.empty()) << kVectorFile;
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u})
        EXPECT_NE(std::find(lengths.begin(), lengths.end(), length), lengths.end()) << length;
    EXPECT_GT(*std::max_element(lengths.begin(), lengths.end()), std::size_t{1} << 20);
}
