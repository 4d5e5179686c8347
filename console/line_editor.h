// Editing of one typed line, key by key. Pure: it gives the bytes to echo and leaves the
// writing to the caller.
//
// Printable characters are echoed and appended; Backspace (8) erases the last character (all
// bytes of a UTF-8 character; one screen column each); ESC erases the whole line; Enter (13)
// ends it. Every other control code, Ctrl-Z included, is ignored, and so is a key without a
// character code (0 and the scan code behind it). The bytes of a UTF-8 character arrive as
// key codes one after another and are joined here.
//
// The text holds at most kMaxLineBytes bytes (so many characters of ASCII, fewer of wider
// ones); a character that would not fit is refused whole, with the bell, and never stored.
// A typed line may be a key, so the editor keeps it in fixed buffers that never move (no heap
// block is left behind holding a copy), and zeroes every byte it erases or no longer needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t kMaxLineBytes = 126;
// The longest echo of one key: a held back character let through, then ESC erasing a full
// line of one-byte characters ("\b \b" each).
constexpr std::size_t kMaxEchoBytes = 3 + 3 * kMaxLineBytes;

struct LineEditor {
    char text[kMaxLineBytes] = {};  // the line so far, without its line end; the rest is zero
    std::size_t size = 0;
    char echo[kMaxEchoBytes] = {};  // the echo of the last key
    std::size_t echoSize = 0;
    bool skipNext = false;                   // a 0 was read: the next code is its scan code
    std::uint8_t partial[4] = {0, 0, 0, 0};  // bytes of a UTF-8 character still arriving
    std::size_t partialCount = 0;
    std::size_t partialWanted = 0;  // length announced by the character's first byte
};

struct LineEditResult {
    std::string_view echo;  // bytes to write to the terminal, in order; valid until the next key
    bool finished = false;  // Enter ended the line; the editor's text holds it
};

// Applies one key code (0..255) to the line. After `finished` the editor must be reset
// (ResetLineEditor) before it takes the next line.
LineEditResult EditLineKey(LineEditor& editor, int keyCode);

// The line so far (a view into the editor, valid until its next change).
std::string_view LineEditorText(const LineEditor& editor);

// Empties the editor for a new line, zeroing all it held.
void ResetLineEditor(LineEditor& editor);
