#include "run/progress.h"

#include <algorithm>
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

// "00" to "99": the last two digits of a count, two bytes each.
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs MakeDigitPairs() {
    DigitPairs pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs.text[2 * i] = static_cast<char>('0' + i / 10);
        pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}

constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// Columns of the row that show the hundreds and up; the last two show the rest.
constexpr int kHighColumns = kColumns - 2;

// Counts up by one the number shown right-aligned in the kHighColumns at `field` (all
// blank for zero). The caller makes sure that it never needs another column.
void IncrementHigh(char* field) {
    for (int i = kHighColumns - 1; i >= 0; --i) {
        if (field[i] == ' ') {
            field[i] = '1';
            return;
        }
        if (field[i] != '9') {
            ++field[i];
            return;
        }
        field[i] = '0';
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

char* PutProgressRows(char* p, std::int64_t startCount, std::size_t length, bool decrypting) {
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
        auto low = static_cast<unsigned>(first % 100);
        for (; b < fullBlocks; ++b) {
            std::memcpy(p, row, 32);  // room for the widest row is reserved, so 32 fit
            std::memcpy(p + 1 + kHighColumns, kDigitPairs.text + 2 * low, 2);
            p += rowLength;
            low += static_cast<unsigned>(kBlockSize);
            if (low >= 100) {
                low -= 100;
                IncrementHigh(row + 1);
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
