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

// Adds `amount` (at most 16) to the count shown right-aligned in the 9 columns at `field`.
// False, with the field unusable, when the sum needs a tenth column.
bool AddInField(char* field, unsigned amount) {
    unsigned carry = amount;
    for (int i = kColumns - 1; carry != 0; --i) {
        if (i < 0) return false;
        const unsigned digit = field[i] == ' ' ? 0 : static_cast<unsigned>(field[i] - '0');
        const unsigned sum = digit + carry % 10;
        field[i] = static_cast<char>('0' + sum % 10);
        carry = carry / 10 + sum / 10;
    }
    return true;
}

}  // namespace

void FormatProgressRow(std::string& out, std::int64_t count, bool decrypting, bool final) {
    DecimalText text;
    SetDecimal(text, count);
    AppendRow(out, text, Suffix(decrypting, final));
}

void AppendProgressRows(std::string& out, std::int64_t startCount, std::size_t length,
                        bool decrypting) {
    if (length == 0) return;
    const std::string_view suffix = Suffix(decrypting, false);
    const std::size_t fullBlocks = length / kBlockSize;
    const std::size_t tail = length % kBlockSize;
    // Rows are written straight into the string, sized for the widest row possible.
    const std::size_t start = out.size();
    out.resize(start + (fullBlocks + 1) * (1 + 24 + suffix.size()));
    char* p = out.data() + start;
    DecimalText text;
    SetDecimal(text, startCount);
    std::size_t b = 0;
    // While the count fits the 9 columns every row has the same length: one row is kept
    // and counted up in place, and each block costs a fixed-size copy of it.
    char row[64];
    const auto rowLength = static_cast<std::size_t>(PutRow(row, text, suffix) - row);
    if (rowLength == 1 + kColumns + suffix.size()) {
        for (; b < fullBlocks && AddInField(row + 1, static_cast<unsigned>(kBlockSize)); ++b) {
            std::memcpy(p, row, 32);  // room for the widest row is reserved, so 32 fit
            p += rowLength;
        }
        if (b < fullBlocks) {  // the count outgrew the columns: go on from the last row
            SetDecimal(text, startCount + static_cast<std::int64_t>(b * kBlockSize));
        } else {
            SetDecimal(text, startCount + static_cast<std::int64_t>(fullBlocks * kBlockSize));
        }
    }
    for (; b < fullBlocks; ++b) {
        AddDecimal(text, static_cast<unsigned>(kBlockSize));
        p = PutRow(p, text, suffix);
    }
    if (tail != 0) {
        AddDecimal(text, static_cast<unsigned>(tail));
        p = PutRow(p, text, suffix);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}
