/*
 * Turns the next token of a text stream into a signed 32-bit number, decimal or, after '$',
 * hexadecimal. ScanKeyNumber skips separators, copies the token and lets ParseToken judge it;
 * ReadKeyNumber ends the run on a malformed one. The byte after a token stays unread, so the next
 * scan or end test starts there.
 */
#include "keys/key_number.h"

#include <cstddef>

#include "console/run_end.h"
#include "platform/secrets.h"

namespace {

constexpr std::size_t kCountedChars = 32;

// Ctrl-Z lies within 0..32 and must be left out, or the skipping loop would run past the end mark;
// a -1 let in would keep that loop going for ever.
bool IsSeparator(int c) { return c >= 0 && c <= 32 && c != kCtrlZ; }

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Parses the counted characters of one token. False when it breaks the syntax.
bool ParseToken(const std::uint8_t* text, std::size_t length, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t magnitude = 0;
    if (i < length && text[i] == '$') {
        ++i;
        if (i == length) return false;
        for (; i < length; ++i) {
            const int digit = HexValue(text[i]);
            // A set top digit would be shifted out: $FFFFFFFF passes and becomes -1, one more
            // digit is refused.
            if (digit < 0 || (magnitude & 0xF000'0000u) != 0) return false;
            magnitude = (magnitude << 4) | static_cast<std::uint32_t>(digit);
        }
    } else {
        if (i == length) return false;
        for (; i < length; ++i) {
            // From below 2^28 one step gives at most 2684354559, which fits 32 bits, so the 2^31
            // test sees the true value: 2147483647 passes, 2147483648 fails.
            if (text[i] < '0' || text[i] > '9' || magnitude >= (1u << 28)) return false;
            magnitude = magnitude * 10 + static_cast<std::uint32_t>(text[i] - '0');
            if (magnitude >= (1u << 31)) return false;
        }
    }
    // Two's complement negation of the 32 bits, done unsigned so that it cannot overflow.
    if (negative) magnitude = 0u - magnitude;
    value = static_cast<std::int32_t>(magnitude);
    return true;
}

}  // namespace

KeyNumberScan ScanKeyNumber(TextStream& stream) {
    KeyNumberScan scan;
    int c = PeekTextByte(stream);
    while (IsSeparator(c)) {
        SkipTextByte(stream);
        c = PeekTextByte(stream);
    }
    if (c < 0 || c == kCtrlZ) return scan;
    std::uint8_t text[kCountedChars];
    std::size_t length = 0;
    while (c > 32) {
        // Characters past the 32nd are dropped but still consumed, or they would be read as the
        // next number.
        if (length < kCountedChars) text[length++] = static_cast<std::uint8_t>(c);
        SkipTextByte(stream);
        c = PeekTextByte(stream);
    }
    scan.found = true;
    scan.malformed = !ParseToken(text, length, scan.value);
    if (scan.malformed) scan.value = 0;
    // The token is a key digit string: it does not stay behind on the stack.
    WipeMemory(text, sizeof text);
    return scan;
}

std::int32_t ReadKeyNumber(TextStream& stream, std::uint32_t where, std::string_view subject) {
    const KeyNumberScan scan = ScanKeyNumber(stream);
    if (scan.malformed) ReportRunError(106, where, subject);
    return scan.value;
}

bool AtTextEnd(TextStream& stream) {
    const int c = PeekTextByte(stream);
    return c < 0 || c == kCtrlZ;
}
