#include "console/key_decoder.h"

#include "console/code_page_437.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

KeyDecodeResult Character(int code) {
    KeyDecodeResult r;
    r.consumed = 1;
    r.keys[0] = code;
    r.keyCount = 1;
    return r;
}

// A key without a character code: 0, then `scanCode` (scan::kUnknown for a sequence that
// names no key).
KeyDecodeResult Consumed(std::size_t consumed, int scanCode) {
    KeyDecodeResult r;
    r.consumed = consumed;
    r.keys[0] = 0;
    r.keys[1] = scanCode;
    r.keyCount = 2;
    return r;
}

KeyDecodeResult CharacterSequence(std::size_t consumed, int code) {
    KeyDecodeResult r = Character(code);
    r.consumed = consumed;
    return r;
}

KeyDecodeResult NeedMore() {
    KeyDecodeResult r;
    r.needMore = true;
    return r;
}

// All of the front, n bytes, is an unfinished sequence: wait for more. After the timeout a
// lone ESC is the ESC key, and ESC with bytes behind it one key press all the same (Alt with
// [ or O sends no more than ESC [ or ESC O).
KeyDecodeResult Unfinished(std::size_t n, bool moreMayFollow) {
    if (moreMayFollow) return NeedMore();
    if (n == 1) return Character(kKeyEscape);
    return Consumed(n, scan::kUnknown);
}

bool IsContinuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// Length that a UTF-8 first byte announces; 0 for a byte that begins no character.
std::size_t Utf8Length(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// A byte of 128 or above at the front. A UTF-8 character is taken whole; one cut short, by a
// byte that cannot continue it or by the timeout, is one key press all the same. A byte that
// has no continuation behind it stands for itself.
KeyDecodeResult DecodeHighByte(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow) {
    const std::size_t length = Utf8Length(bytes[0]);
    std::size_t have = 1;
    while (have < length && have < n && IsContinuation(bytes[have])) ++have;
    if (have < length && have == n && moreMayFollow) return NeedMore();
    if (have == 1) return Character(bytes[0]);
    KeyDecodeResult r = CharacterSequence(have, kKeyUnmapped);
    r.utf8 = true;
    if (have == length) {
        std::uint32_t codePoint = bytes[0] & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) codePoint = (codePoint << 6) | (bytes[i] & 0x3Fu);
        const int code = UpperCodePage437Code(codePoint);
        if (code != 0) r.keys[0] = code;
    }
    return r;
}

// Scan codes of the letter-final forms: CSI [1;m] X and SS3 [m] X.
int LetterScanCode(std::uint8_t final) {
    switch (final) {
        case 'A':
        case 'a': return scan::kUp;  // lower case: rxvt with Shift (CSI) or Ctrl (SS3)
        case 'B':
        case 'b': return scan::kDown;
        case 'C':
        case 'c': return scan::kRight;
        case 'D':
        case 'd': return scan::kLeft;
        case 'H': return scan::kHome;
        case 'F': return scan::kEnd;
        case 'P': return scan::kF1;
        case 'Q': return scan::kF1 + 1;
        case 'R': return scan::kF1 + 2;
        case 'S': return scan::kF1 + 3;
        default: return scan::kUnknown;
    }
}

// Scan codes of the numbered forms CSI n [;m] ~ (rxvt also ends them in ^, @ or $).
int NumberScanCode(int number) {
    switch (number) {
        case 1:
        case 7: return scan::kHome;  // 1: VT220 Find, Linux console; 7: rxvt
        case 2: return scan::kInsert;
        case 3: return scan::kDelete;
        case 4:
        case 8: return scan::kEnd;  // 4: VT220 Select, Linux console; 8: rxvt
        case 5: return scan::kPageUp;
        case 6: return scan::kPageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return scan::kF1 + (number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return scan::kF1 + 5 + (number - 17);
        case 23: return scan::kF11;
        case 24: return scan::kF12;
        default: return scan::kUnknown;
    }
}

// Character codes of the application keypad (SS3 forms); 0 when the final names none.
int KeypadCharacter(std::uint8_t final) {
    if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
    switch (final) {
        case 'M': return kKeyEnter;
        case 'X': return '=';
        case 'j': return '*';
        case 'k': return '+';
        case 'l': return ',';
        case 'm': return '-';
        case 'n': return '.';
        case 'o': return '/';
        default: return 0;
    }
}

bool IsFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsParameter(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }

// CSI: ESC [ parameters intermediates final. rxvt ends shifted keys in '$', which is taken
// as the final when it follows parameters only.
KeyDecodeResult DecodeCsi(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow) {
    if (n < 3) return Unfinished(n, moreMayFollow);
    if (bytes[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
        if (n < 4) return Unfinished(n, moreMayFollow);
        const std::uint8_t f = bytes[3];
        return Consumed(4, (f >= 'A' && f <= 'E') ? scan::kF1 + (f - 'A') : scan::kUnknown);
    }
    bool intermediates = false;
    std::size_t i = 2;
    for (; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (i >= kMaxKeySequence) return Consumed(kMaxKeySequence, scan::kUnknown);
        if (IsFinal(b)) break;
        if (b == '$' && !intermediates) break;
        if (IsIntermediate(b)) {
            intermediates = true;
        } else if (!IsParameter(b) || intermediates) {
            return Consumed(i, scan::kUnknown);  // broken off by a byte that has no place in a sequence
        }
    }
    if (i == n) return Unfinished(n, moreMayFollow);
    const std::uint8_t final = bytes[i];
    const std::size_t length = i + 1;
    if (intermediates || (bytes[2] >= '<' && bytes[2] <= '?')) return Consumed(length, scan::kUnknown);
    if (final == 'Z') return Consumed(length, scan::kShiftTab);
    if (final == '~' || final == '^' || final == '@' || final == '$') {
        int number = 0;
        for (std::size_t k = 2; k < i && bytes[k] >= '0' && bytes[k] <= '9'; ++k) {
            if (number < 1000) number = number * 10 + (bytes[k] - '0');
        }
        return Consumed(length, NumberScanCode(number));
    }
    return Consumed(length, LetterScanCode(final));
}

// SS3: ESC O, optional modifier parameters, final.
KeyDecodeResult DecodeSs3(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow) {
    std::size_t i = 2;
    while (i < n && i < kMaxKeySequence && IsParameter(bytes[i])) ++i;
    if (i >= kMaxKeySequence) return Consumed(kMaxKeySequence, scan::kUnknown);
    if (i == n) return Unfinished(n, moreMayFollow);
    const std::uint8_t final = bytes[i];
    if (!IsFinal(final)) return Consumed(i, scan::kUnknown);
    const int character = KeypadCharacter(final);
    if (character != 0) return CharacterSequence(i + 1, character);
    return Consumed(i + 1, LetterScanCode(final));
}

}  // namespace

KeyDecodeResult DecodeKeyBytes(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow) {
    const std::uint8_t b = bytes[0];
    if (b == '\r' || b == '\n') return Character(kKeyEnter);
    if (b == 0x7F || b == 0x08) return Character(kKeyBackspace);
    // A lone 0 would read as the first half of a key without a character code; the PC
    // keyboard gives Ctrl-@ as 0 and scan code 3, and so does this.
    if (b == 0) return Consumed(1, scan::kCtrlAt);
    if (b >= 0x80) return DecodeHighByte(bytes, n, moreMayFollow);
    if (b != kEsc) return Character(b);
    if (n < 2) return Unfinished(n, moreMayFollow);
    const std::uint8_t next = bytes[1];
    if (next == '[') return DecodeCsi(bytes, n, moreMayFollow);
    if (next == 'O') return DecodeSs3(bytes, n, moreMayFollow);
    // ESC before a control byte is the ESC key pressed before that key (ESC ESC, ESC Enter).
    if (next < 0x20) return Character(kKeyEscape);
    // Alt with a key: ESC and that key's character (DEL for Backspace, a UTF-8 character).
    if (next < 0x80) return Consumed(2, scan::kUnknown);
    const KeyDecodeResult character = DecodeHighByte(bytes + 1, n - 1, moreMayFollow);
    if (character.needMore) return character;
    return Consumed(1 + character.consumed, scan::kUnknown);
}
