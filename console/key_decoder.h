// Turns the bytes a terminal sends for key presses into PC key codes. Pure: no I/O.
//
// One key press gives one key, however many bytes the terminal sends for it:
// - A key with a character code gives that code. A character that arrives as several bytes
//   (UTF-8) gives its code page 437 code where the upper half of that code page has it (é
//   gives 130, ß 225), else kKeyUnmapped; line input takes its bytes instead (see `utf8`).
//   A byte of 128 or above that is no part of a UTF-8 character (a terminal set to another
//   character set) gives its own value.
// - A key without one gives 0 and then its PC scan code. The escape sequences of xterm and
//   its kin (VTE, Konsole, iTerm2, PuTTY, tmux, screen), the VT220, the Linux console and
//   rxvt are understood; modifiers (Shift, Ctrl, Alt) are ignored, so a modified key gives
//   the scan code of the plain key.
// - Every other escape sequence (a CSI or SS3 sequence naming no key known here, or ESC with
//   a character behind it, which is how terminals send Alt with that character) is taken
//   whole and gives 0 and then scan::kUnknown, a key that answers no question.
#pragma once

#include <cstddef>
#include <cstdint>

// PC scan codes of the keys without a character code.
namespace scan {
constexpr int kUnknown = 0;  // a key press that names no key known here
constexpr int kCtrlAt = 3;
constexpr int kShiftTab = 15;
constexpr int kF1 = 59;  // F1..F10 are 59..68
constexpr int kF10 = 68;
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kPageUp = 73;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kPageDown = 81;
constexpr int kInsert = 82;
constexpr int kDelete = 83;
constexpr int kF11 = 133;
constexpr int kF12 = 134;
}  // namespace scan

constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;
constexpr int kKeyEscape = 27;
// A character that the upper half of code page 437 lacks (the euro sign, or a glyph of the
// lower half such as U+263A, whose code 1 is the control key Ctrl-A): '?', as a code page
// conversion gives, and no question gives it a meaning.
constexpr int kKeyUnmapped = '?';

// A sequence that has run this long without its final byte is garbage and is dropped.
constexpr std::size_t kMaxKeySequence = 32;

// What the front of a byte buffer holds.
struct KeyDecodeResult {
    std::size_t consumed = 0;  // bytes taken from the front (0 only when needMore is set)
    int keys[2] = {0, 0};      // the codes produced, in order
    int keyCount = 0;          // 1, or 2 (a zero and its scan code); 0 only when needMore
    bool needMore = false;     // the front is the start of a sequence: add bytes, call again
    // The bytes taken are one UTF-8 character (or the cut-short start of one): a single-key
    // read takes keys[0], line input takes the bytes themselves.
    bool utf8 = false;
};

// Decodes one key press from the front of bytes[0..n), n >= 1.
// `moreMayFollow` says whether further bytes may still arrive for an unfinished sequence or
// character; when false (the wait for them timed out), what has arrived is the whole key
// press: a lone ESC is the ESC key, ESC with bytes behind it is one unknown key, a cut-short
// UTF-8 character gives kKeyUnmapped. ESC followed by a control byte (ESC, CR, ...) is the ESC
// key; that byte is left for the next call. CR and LF give Enter (13); DEL (127) and BS (8)
// give Backspace (8). A sequence broken off by a byte that has no place in it, or one that
// runs past kMaxKeySequence, gives one unknown key for what came before that byte.
KeyDecodeResult DecodeKeyBytes(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow);
