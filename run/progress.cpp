#include "run/progress.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "cipher/types.h"

namespace {

constexpr std::string_view kEncrypted = " bytes encrypted.  ";
constexpr std::string_view kDecryptedRow = " bytes decrypted. ";
constexpr std::string_view kDecryptedFinal = " bytes decrypted.  ";
constexpr int kColumns = 9;

std::string_view Suffix(bool decrypting, bool final) {
    if (!decrypting) return kEncrypted;
    return final ? kDecryptedFinal : kDecryptedRow;
}

// A count kept as decimal text, so that each further row costs a few byte operations.
struct DecimalText {
    char digits[24];
    int first;  // digits[first..23] are the significant digits
};

void SetDecimal(DecimalText& text, std::int64_t value) {
    char tmp[24];
    const auto result = std::to_chars(tmp, tmp + sizeof tmp, value);
    const int n = static_cast<int>(result.ptr - tmp);
    text.first = 24 - n;
    std::memcpy(text.digits + text.first, tmp, static_cast<std::size_t>(n));
}

void AddDecimal(DecimalText& text, unsigned amount) {
    int i = 23;
    unsigned carry = amount;
    while (carry != 0) {
        if (i < text.first) {
            text.first = i;
            text.digits[i] = '0';
        }
        const unsigned d = static_cast<unsigned>(text.digits[i] - '0') + carry % 10;
        carry /= 10;
        text.digits[i] = static_cast<char>('0' + d % 10);
        carry += d / 10;
        --i;
    }
}

// Writes one row at `p` and returns the end; at most 1 + 24 + suffix bytes.
char* PutRow(char* p, const DecimalText& text, std::string_view suffix) {
    const int n = 24 - text.first;
    *p++ = '\r';
    for (int i = n; i < kColumns; ++i) *p++ = ' ';
    std::memcpy(p, text.digits + text.first, static_cast<std::size_t>(n));
    p += n;
    std::memcpy(p, suffix.data(), suffix.size());
    return p + suffix.size();
}

void AppendRow(std::string& out, const DecimalText& text, std::string_view suffix) {
    char row[64];
    out.append(row, static_cast<std::size_t>(PutRow(row, text, suffix) - row));
}

// Columns of the row that show the hundreds and up; the last two show the rest.
constexpr int kHighColumns = kColumns - 2;

// Where byte i (0..7) of an 8-byte word copied from memory sits in its value.
constexpr unsigned ByteShift(int i) {
    return std::endian::native == std::endian::little ? 8u * static_cast<unsigned>(i)
                                                      : 8u * static_cast<unsigned>(7 - i);
}

// `word` holds bytes 0..7 of a row: CR, then the hundreds and up right-aligned in the
// kHighColumns columns 1..7 (all blank for zero). Counts that number up by one; the caller
// makes sure that it never needs another column.
void IncrementHigh(std::uint64_t& word) {
    for (int i = kHighColumns; i >= 1; --i) {
        const auto c = static_cast<char>(word >> ByteShift(i));
        if (c == '9') {
            word -= std::uint64_t{'9' - '0'} << ByteShift(i);
            continue;
        }
        word += std::uint64_t(c == ' ' ? '1' - ' ' : 1) << ByteShift(i);
        return;
    }
}

}  // namespace

void FormatProgressRow(std::string& out, std::int64_t count, bool decrypting, bool final) {
    DecimalText text;
    SetDecimal(text, count);
    AppendRow(out, text, Suffix(decrypting, final));
}

std::size_t ProgressRowsCapacity(std::size_t length) {
    // Each row takes at most 1 + 24 + 19 bytes; one more row's room lets the rows be
    // written with fixed-size copies that run past the end.
    return (length / kBlockSize + 2) * (1 + 24 + kDecryptedFinal.size());
}

char* PutProgressRows(char* out, std::int64_t startCount, std::size_t length, bool decrypting) {
    char* p = out;
    if (length == 0) return p;
    const std::string_view suffix = Suffix(decrypting, false);
    const std::size_t fullBlocks = length / kBlockSize;
    const std::size_t tail = length % kBlockSize;
    std::size_t b = 0;
    // While the count fits the 9 columns every row has the same length. A row is kept with
    // the hundreds and up in place; each block costs a fixed-size copy of it, its last two
    // digits from a table, and now and then a step of the hundreds.
    constexpr std::int64_t kLimit = 1000000000;  // the first count that needs a tenth column
    const std::size_t rowLength = 1 + kColumns + suffix.size();
    if (startCount >= 0 && fullBlocks < static_cast<std::size_t>(kLimit) &&
        startCount + static_cast<std::int64_t>(fullBlocks * kBlockSize) < kLimit) {
        const std::int64_t first = startCount + static_cast<std::int64_t>(kBlockSize);
        DecimalText text;
        SetDecimal(text, first);
        char row[32] = {};
        PutRow(row, text, suffix);  // a first count of 16 or more always has two digits
        // The row as four words; the second, which starts with the last two digits, is
        // taken from a table of its hundred forms.
        std::uint64_t words[4];
        std::memcpy(words, row, sizeof words);
        std::uint64_t second[100];
        for (int i = 0; i < 100; ++i) {
            row[1 + kHighColumns] = static_cast<char>('0' + i / 10);
            row[2 + kHighColumns] = static_cast<char>('0' + i % 10);
            std::memcpy(&second[i], row + 8, 8);
        }
        auto low = static_cast<unsigned>(first % 100);
        for (; b < fullBlocks; ++b) {
            // Room for the widest row is reserved, so 32 bytes fit.
            std::memcpy(p, &words[0], 8);
            std::memcpy(p + 8, &second[low], 8);
            std::memcpy(p + 16, &words[2], 16);
            p += rowLength;
            low += static_cast<unsigned>(kBlockSize);
            if (low >= 100) {
                low -= 100;
                IncrementHigh(words[0]);
            }
        }
    }
    DecimalText text;
    SetDecimal(text, startCount + static_cast<std::int64_t>(b * kBlockSize));
    for (; b < fullBlocks; ++b) {
        AddDecimal(text, static_cast<unsigned>(kBlockSize));
        p = PutRow(p, text, suffix);
    }
    if (tail != 0) {
        AddDecimal(text, static_cast<unsigned>(tail));
        p = PutRow(p, text, suffix);
    }
    return p;
}

void AppendProgressRows(std::string& out, std::int64_t startCount, std::size_t length,
                        bool decrypting) {
    const std::size_t start = out.size();
    out.resize(start + ProgressRowsCapacity(length));
    char* end = PutProgressRows(out.data() + start, startCount, length, decrypting);
    out.resize(static_cast<std::size_t>(end - out.data()));
}
