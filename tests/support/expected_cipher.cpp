/*
 * Computes the bytes a test expects in a file: a key becomes a table string, and CryptWhole
 * rebuilds the tables from it, starts the feedback register from the vector and runs the data
 * through.
 */
#include "expected_cipher.h"

#include <algorithm>

#include "cipher/feedback.h"
#include "state/settings.h"
#include "support/reference_generate.h"

InternalKeys TablesFromBytes(const std::string& bytes) {
    InternalKeys tables{};
    // `bytes` must hold at least kTableBytes; copy_n does not check.
    std::copy_n(bytes.begin(), kTableBytes, tables.entries.begin());
    return tables;
}

std::string CryptWhole(const std::string& tableBytes, const InitVector& iv, const std::string& data,
                       bool decrypting) {
    const InternalKeys tables = TablesFromBytes(tableBytes);
    // One register serves the whole loop, so blocks must go in file order.
    FeedbackRegister feedback;
    ResetFeedback(feedback, iv);
    std::string out = data;
    CipherBlock in{}, result{};
    for (std::size_t off = 0; off < data.size(); off += 16) {
        // 20 bytes of data make a block of 16 and one of 4.
        const std::size_t n = std::min<std::size_t>(16, data.size() - off);
        // Clears what the previous block would leave behind a short last one.
        in.fill(0);
        std::copy_n(data.begin() + static_cast<long>(off), n, in.begin());
        CryptBlock(tables, feedback, decrypting, in, result, n);
        std::copy_n(result.begin(), n, out.begin() + static_cast<long>(off));
    }
    return out;
}

InitVector DefaultVector() {
    InitVector iv;
    std::copy_n(kDefaultInitVector, 16, iv.begin());
    return iv;
}

std::string GeneratedTables(const CipherKey& key) {
    InternalKeys tables;
    RefGenerateTables(key, tables);
    return std::string(tables.entries.begin(), tables.entries.end());
}

CipherKey CountingKey() {
    CipherKey key;
    for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 - i);
    return key;
}
