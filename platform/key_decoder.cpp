#include "platform/key_decoder.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

KeyDecodeResult Character(int code) {
    KeyDecodeResult r;
    r.consumed = 1;
    r.keys[0] = code;
    r.keyCount = 1;
    return r;
}

KeyDecodeResult Consumed(std::size_t consumed, int scanCode) {
    KeyDecodeResult r;
    r.consumed = consumed;
    if (scanCode > 0) {
        r.keys[0] = 0;
        r.keys[1] = scanCode;
        r.keyCount = 2;
    }
    return r;
}

KeyDecodeResult CharacterSequence(std::size_t consumed, int code) {
    KeyDecodeResult r = Character(code);
    r.consumed = consumed;
    return r;
}

// The front is an unfinished sequence: wait for more, or after the timeout it was a lone ESC.
KeyDecodeResult Unfinished(bool moreMayFollow) {
    if (!moreMayFollow) return Character(kKeyEscape);
    KeyDecodeResult r;
    r.needMore = true;
    return r;
}

// Scan codes of the letter-final forms: CSI [1;m] X and SS3 [m] X.
int LetterScanCode(std::uint8_t final) {
    switch (final) {
    case 'A': case 'a': return scan::kUp;  // lower case: rxvt with Shift (CSI) or Ctrl (SS3)
    case 'B': case 'b': return scan::kDown;
    case 'C': case 'c': return scan::kRight;
    case 'D': case 'd': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': return scan::kF1;
    case 'Q': return scan::kF1 + 1;
    case 'R': return scan::kF1 + 2;
    case 'S': return scan::kF1 + 3;
    default: return 0;
    }
}

// Scan codes of the numbered forms CSI n [;m] ~ (rxvt also ends them in ^, @ or $).
int NumberScanCode(int number) {
    switch (number) {
    case 1: case 7: return scan::kHome;  // 1: VT220 Find, Linux console; 7: rxvt
    case 2: return scan::kInsert;
    case 3: return scan::kDelete;
    case 4: case 8: return scan::kEnd;   // 4: VT220 Select, Linux console; 8: rxvt
    case 5: return scan::kPageUp;
    case 6: return scan::kPageDown;
    case 11: case 12: case 13: case 14: case 15: return scan::kF1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return scan::kF1 + 5 + (number - 17);
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return 0;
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
    if (n < 3) return Unfinished(moreMayFollow);
    if (bytes[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
        if (n < 4) return Unfinished(moreMayFollow);
        const std::uint8_t f = bytes[3];
        return Consumed(4, (f >= 'A' && f <= 'E') ? scan::kF1 + (f - 'A') : 0);
    }
    bool intermediates = false;
    std::size_t i = 2;
    for (; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (i >= kMaxKeySequence) return Consumed(kMaxKeySequence, 0);
        if (IsFinal(b)) break;
        if (b == '$' && !intermediates) break;
        if (IsIntermediate(b)) {
            intermediates = true;
        } else if (!IsParameter(b) || intermediates) {
            return Consumed(i, 0);  // broken off by a byte that has no place in a sequence
        }
    }
    if (i == n) return Unfinished(moreMayFollow);
    const std::uint8_t final = bytes[i];
    const std::size_t length = i + 1;
    if (intermediates || (bytes[2] >= '<' && bytes[2] <= '?')) return Consumed(length, 0);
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
    if (i >= kMaxKeySequence) return Consumed(kMaxKeySequence, 0);
    if (i == n) return Unfinished(moreMayFollow);
    const std::uint8_t final = bytes[i];
    if (!IsFinal(final)) return Consumed(i, 0);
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
    if (b != kEsc) return Character(b);
    if (n < 2) return Unfinished(moreMayFollow);
    if (bytes[1] == '[') return DecodeCsi(bytes, n, moreMayFollow);
    if (bytes[1] == 'O') return DecodeSs3(bytes, n, moreMayFollow);
    return Character(kKeyEscape);
}
