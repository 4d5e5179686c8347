// OriginalBlock recovers, from a span rewritten in place by the reference feedback, the bytes
// each block held before: in both directions, for every block of the span, also a short last
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cipher/feedback.h"
#include "support/reference_cipher.h"
#include "support/test_tables.h"

namespace {

TEST(OriginalBlock, GivesBackWhatEachBlockHeldBeforeTheRewrite) {
    const auto tables = PermutationTables(41);
    TestRandom random{42};
    const FeedbackRegister entry = RandomBlock(random);
    for (const bool decrypting : {false, true}) {
        SCOPED_TRACE(decrypting ? "decrypting" : "encrypting");
        const std::vector<std::uint8_t> before = RandomBytes(random, 16 * 9 + 7);
        std::vector<std::uint8_t> after(before.size());
        FeedbackRegister feedback = entry;
        for (std::size_t off = 0; off < before.size(); off += kBlockSize) {
            const std::size_t n = std::min(kBlockSize, before.size() - off);
            CipherBlock in{};
            std::copy_n(before.begin() + static_cast<long>(off), n, in.begin());
            const CipherBlock out = reference::CryptBlock(*tables, feedback, decrypting, in, n);
            std::copy_n(out.begin(), n, after.begin() + static_cast<long>(off));
        }
        for (std::size_t index = 0; index * kBlockSize < before.size(); ++index) {
            const std::size_t n = std::min(kBlockSize, before.size() - index * kBlockSize);
            const CipherBlock original = OriginalBlock(*tables, decrypting, entry, after.data(), index, n);
            for (std::size_t j = 0; j < n; ++j)
                EXPECT_EQ(original[j], before[index * kBlockSize + j]) << "block " << index << ", byte " << j;
        }
    }
}

}  // namespace
