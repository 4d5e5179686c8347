/*
 * Reads numbers from a text in memory and from them a key file: sixteen key bytes, then sixteen
 * vector components, both filled from index 15 down to 0. RefReadKeyFile moves one position
 * through the text by calling RefReadKeyNumber, which cuts out a token and has Interpret turn it
 * into a value. The first malformed or out-of-range number stops the reading, and the result keeps
 * what was stored before it. Running out of text stops the key, but in the vector the last value
 * is repeated.
 */
#include "support/reference_keyfile.h"

namespace {

// Where char is signed, codes 128..255 would be negative without the cast and would pass for
// blanks in the `<= 32` test.
unsigned char At(const std::string& text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

bool IsDecimalDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(unsigned char c) {
    return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::uint32_t HexDigitValue(unsigned char c) {
    if (IsDecimalDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
    return c - 'a' + 10u;
}

// Steps 4 and 5 of the syntax over the counted characters.
RefNumber Interpret(const std::string& token) {
    RefNumber bad;
    bad.found = true;
    bad.malformed = true;
    std::size_t i = 0;
    bool minus = false;
    // Needs a token of at least one character; RefReadKeyNumber sees to that by testing for the
    // end first.
    if (token[0] == '+') {
        i = 1;
    } else if (token[0] == '-') {
        minus = true;
        i = 1;
    }
    std::uint32_t value = 0;
    if (i < token.size() && token[i] == '$') {
        i = i + 1;
        if (i == token.size()) return bad;  // "$" without a digit
        while (i < token.size()) {
            unsigned char c = static_cast<unsigned char>(token[i]);
            if (!IsHexDigit(c)) return bad;
            // Leading zeros cost nothing: $FFFFFFFF is accepted and becomes -1 in the cast below,
            // while $100000000 fails at its ninth digit.
            if ((value >> 28) != 0) return bad;  // the top four bits must still be clear
            value = value * 16 + HexDigitValue(c);
            i = i + 1;
        }
    } else {
        if (i == token.size()) return bad;  // a sign alone
        while (i < token.size()) {
            unsigned char c = static_cast<unsigned char>(token[i]);
            if (!IsDecimalDigit(c)) return bad;
            // Below 2^28, ten times the value plus 9 is at most 2684354559, so the sum cannot wrap
            // and the test after it sees the true number.
            if (value >= 268435456u) return bad;  // 2^28 or more takes no further digit
            value = value * 10 + (c - '0');
            if (value >= 2147483648u) return bad;  // the sum must stay below 2^31
            i = i + 1;
        }
    }
    // Negated as unsigned, where wrapping is well defined: -$FFFFFFFF gives 1.
    if (minus) value = ~value + 1;
    RefNumber good;
    good.found = true;
    good.value = static_cast<std::int32_t>(value);
    return good;
}

}  // namespace

RefNumber RefReadKeyNumber(const std::string& text, std::size_t& pos) {
    // Step 2: skip every code 0..32 except 26.
    while (pos < text.size() && At(text, pos) <= 32 && At(text, pos) != 26) pos = pos + 1;
    // A Ctrl-Z is not consumed, so RefAtEnd still finds it afterwards.
    if (pos == text.size() || At(text, pos) == 26) return RefNumber{};
    // Step 3: the run of codes 33..255; only the first 32 characters count.
    std::string run;
    while (pos < text.size() && At(text, pos) >= 33) {
        run.push_back(text[pos]);
        pos = pos + 1;
    }
    // `pos` is already past the whole run, so characters after the 32nd are dropped and do not
    // begin another number.
    std::string counted = run.substr(0, 32);
    return Interpret(counted);
}

// Blanks are not skipped here, so a text with a newline after its last number is not yet at its
// end. For "5" and a newline, key[15] is 5, the next read finds no number and gives key[14] the
// value 0, and key[13] stops with NotEnoughNumbers.
bool RefAtEnd(const std::string& text, std::size_t pos) { return pos >= text.size() || At(text, pos) == 26; }

RefKeyFile RefReadKeyFile(const std::string& text, const InitVector& defaultVector) {
    RefKeyFile result;
    result.initVector = defaultVector;
    std::size_t pos = 0;
    // Shared by both loops: if the text ends right after the key, every vector component takes the
    // number read for key[0].
    std::int32_t N = 0;
    for (int n = 15; n >= 0; --n) {
        if (RefAtEnd(text, pos)) {
            result.stop = RefStop::NotEnoughNumbers;
            result.index = n;
            return result;
        }
        RefNumber number = RefReadKeyNumber(text, pos);
        if (number.malformed) {
            result.stop = RefStop::Malformed;
            result.index = n;
            return result;
        }
        N = number.value;
        if (N < 0 || N > 255) {
            result.stop = RefStop::KeyByteRange;
            result.index = n;
            return result;
        }
        result.key[n] = static_cast<std::uint8_t>(N);
    }
    result.inVector = true;
    for (int n = 15; n >= 0; --n) {
        // At the end N is not changed; a read that finds no number gives 0. In both cases
        // the component is announced with the value it is given.
        bool announce = true;
        if (!RefAtEnd(text, pos)) {
            RefNumber number = RefReadKeyNumber(text, pos);
            if (number.malformed) {
                result.stop = RefStop::Malformed;
                result.index = n;
                return result;
            }
            N = number.value;
            announce = !number.found;
        }
        if (N < 0 || N > 255) {
            result.stop = RefStop::VectorRange;
            result.index = n;
            return result;
        }
        result.initVector[n] = static_cast<std::uint8_t>(N);
        if (announce) result.announced.emplace_back(n, N);
    }
    return result;
}
