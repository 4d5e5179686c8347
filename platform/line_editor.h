// Editing of one typed line, key by key. Pure: it returns the bytes to echo and leaves the
// writing to the caller.
//
// Printable characters are echoed and appended; Backspace (8) erases the last character (all
// bytes of a UTF-8 character; one screen column each); ESC erases the whole line; Enter (13)
// ends it. Every other control code, Ctrl-Z included, is ignored, and so is a key without a
// character code (0 and the scan code behind it). The text holds at most kMaxLineBytes bytes;
// a character that would not fit is refused with the bell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t kMaxLineBytes = 126;

struct LineEditor {
    std::string text;           // the line so far, without its line end
    bool skipNext = false;      // a 0 was read: the next code is its scan code
    std::uint8_t partial[4] = {0, 0, 0, 0};  // bytes of a UTF-8 character still arriving
    std::size_t partialCount = 0;
    std::size_t partialWanted = 0;  // length announced by the character's first byte
};

struct LineEditResult {
    std::string echo;       // bytes to write to the terminal, in order
    bool finished = false;  // Enter ended the line; `text` holds it
};

// Applies one key code (0..255) to the line. After `finished` the editor must be reset
// (ResetLineEditor) before it takes the next line.
LineEditResult EditLineKey(LineEditor& editor, int keyCode);

// Empties the editor for a new line.
void ResetLineEditor(LineEditor& editor);
