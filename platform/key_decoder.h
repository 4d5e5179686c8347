// Turns the bytes a terminal sends for key presses into PC key codes. Pure: no I/O.
//
// A key with a character code gives that code, byte by byte (a UTF-8 character gives its bytes
// one after another; the line editor joins them). A key without one gives 0 and then its PC
// scan code. The escape sequences of xterm and its kin (VTE, Konsole, iTerm2, PuTTY, tmux,
// screen), the VT220, the Linux console and rxvt are understood; modifiers (Shift, Ctrl, Alt)
// are ignored, so a modified key gives the scan code of the plain key.
#pragma once

#include <cstddef>
#include <cstdint>

// PC scan codes of the keys without a character code.
namespace scan {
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

// A sequence that has run this long without its final byte is garbage and is dropped.
constexpr std::size_t kMaxKeySequence = 32;

// What the front of a byte buffer holds.
struct KeyDecodeResult {
    std::size_t consumed = 0;  // bytes taken from the front (0 only when needMore is set)
    int keys[2] = {0, 0};      // the codes produced, in order
    int keyCount = 0;          // 0 (a swallowed sequence, or needMore), 1 or 2
    bool needMore = false;     // the front is the start of a sequence: add bytes, call again
};

// Decodes one key (or one swallowed sequence) from the front of bytes[0..n), n >= 1.
// `moreMayFollow` says whether further bytes may still arrive for an unfinished sequence;
// when false (the wait for them timed out), an ESC that does not begin a finished sequence
// is the ESC key on its own, and the bytes behind it are decoded afresh by the next call.
// ESC followed by a byte that cannot begin a sequence is the ESC key; that byte is left for
// the next call. CR and LF give Enter (13); DEL (127) and BS (8) give Backspace (8). A finished
// sequence naming no known key is consumed and gives no code.
KeyDecodeResult DecodeKeyBytes(const std::uint8_t* bytes, std::size_t n, bool moreMayFollow);
