// The hashes of the run journal: SHA-256 against the FIPS 180-4 examples, and the sector
// checksum's sensitivity to every bit, the length and the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "keys/checksum64.h"
#include "keys/sha256.h"
#include "process_run.h"

namespace {

std::string Hex(const Sha256Digest& digest) {
    std::string out;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string Sha256Of(const std::string& message, std::size_t piece) {
    Sha256State state;
    StartSha256(state);
    for (std::size_t at = 0; at < message.size(); at += piece)
        AddSha256(state, message.data() + at, std::min(piece, message.size() - at));
    return Hex(FinishSha256(state));
}

// The examples of FIPS 180-4 (NIST's "SHA256.pdf" example values): the one-block message
// "abc", the two-block 448-bit message, and one million 'a'; fed whole and in odd pieces.
TEST(Sha256, GivesTheStandardsExampleDigests) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1000000}, std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
            if (c.message.empty() && piece != 1000000) continue;
            EXPECT_EQ(Sha256Of(c.message, piece), c.digest)
                << c.message.size() << " bytes in pieces of " << piece;
        }
    }
}

// Every single-bit change of a sector, a change of length and a change of seed give another
// checksum; equal input gives the same one.
TEST(Checksum64, ChangesWithEveryBitTheLengthAndTheSeed) {
    std::string sector = RandomBytes(512, 5);
    const std::uint64_t base = Checksum64(sector.data(), sector.size(), 77);
    EXPECT_EQ(Checksum64(sector.data(), sector.size(), 77), base);
    EXPECT_NE(Checksum64(sector.data(), sector.size(), 78), base);
    for (std::size_t bit = 0; bit < sector.size() * 8; ++bit) {
        sector[bit / 8] = static_cast<char>(sector[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_NE(Checksum64(sector.data(), sector.size(), 77), base) << "bit " << bit;
        sector[bit / 8] = static_cast<char>(sector[bit / 8] ^ (1 << (bit % 8)));
    }
    // Short tails and lengths: every length from 0 to 40 differs from its neighbours,
    // also over zero bytes, where only the length tells them apart.
    const std::string zeros(64, '\0');
    for (std::size_t n = 0; n < 40; ++n) {
        EXPECT_NE(Checksum64(zeros.data(), n, 1), Checksum64(zeros.data(), n + 1, 1)) << n;
        EXPECT_NE(Checksum64(sector.data(), n, 1), Checksum64(sector.data(), n + 1, 1)) << n;
    }
}

}  // namespace
