/*
 * Applies decoded key codes to a line of UTF-8 bytes and gives back what to echo. The LineEditor
 * carries the state between calls, and EditLineKey tests it in a fixed order: an awaited scan
 * code, a character still arriving, then the code itself. Bytes of a longer character wait in
 * `partial` until Commit takes or refuses them together.
 */
#include "platform/line_editor.h"

#include "platform/key_decoder.h"

namespace {

bool IsContinuation(int b) { return b >= 0x80 && b <= 0xBF; }

// Length that a UTF-8 first byte announces; 1 for every other byte.
std::size_t AnnouncedLength(int b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

// Appends one character (its bytes), or refuses it with the bell when it does not fit.
void Commit(LineEditor& editor, const std::uint8_t* bytes, std::size_t count,
            LineEditResult& result) {
    // Checked for the whole character: at 125 bytes a two-byte one gives 127 and is refused
    // unsplit.
    if (editor.text.size() + count > kMaxLineBytes) {
        result.echo += '\a';
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        editor.text += static_cast<char>(bytes[i]);
        result.echo += static_cast<char>(bytes[i]);
    }
}

// Commits the bytes that have arrived, complete or not, so a character cut short by another key
// still goes to the text.
void FlushPartial(LineEditor& editor, LineEditResult& result) {
    if (editor.partialCount == 0) return;
    Commit(editor, editor.partial, editor.partialCount, result);
    editor.partialCount = 0;
    editor.partialWanted = 0;
}

// Bytes of the last character of the text: a first byte with the continuation bytes it
// announced (or fewer), else one byte.
std::size_t LastCharacterLength(const std::string& text) {
    const std::size_t size = text.size();
    std::size_t continuations = 0;
    while (continuations < 3 && continuations < size &&
           IsContinuation(static_cast<std::uint8_t>(text[size - 1 - continuations]))) {
        ++continuations;
    }
    if (continuations == 0 || continuations == size) return 1;
    const auto first = static_cast<std::uint8_t>(text[size - 1 - continuations]);
    // E2 82 AC has two continuation bytes and announces 3, so all three go; after 41 82 the 41
    // announces 1, so only the stray 82 goes.
    return AnnouncedLength(first) > continuations ? continuations + 1 : 1;
}

void EraseLastCharacter(LineEditor& editor, LineEditResult& result) {
    if (editor.text.empty()) return;
    editor.text.resize(editor.text.size() - LastCharacterLength(editor.text));
    result.echo += "\b \b";
}

}  // namespace

LineEditResult EditLineKey(LineEditor& editor, int keyCode) {
    LineEditResult result;
    // Tested first, because a scan code can equal a character code: Down arrives as 0 and 80, and
    // 80 is 'P'.
    if (editor.skipNext) {
        editor.skipNext = false;
        return result;
    }
    if (editor.partialCount > 0 && IsContinuation(keyCode)) {
        editor.partial[editor.partialCount++] = static_cast<std::uint8_t>(keyCode);
        if (editor.partialCount == editor.partialWanted) FlushPartial(editor, result);
        return result;
    }
    // Comes before the new code acts, so Backspace after a lone E2 erases that byte.
    FlushPartial(editor, result);
    if (keyCode == 0) {
        editor.skipNext = true;
    } else if (keyCode == kKeyEnter) {
        result.echo += "\r\n";
        result.finished = true;
    } else if (keyCode == kKeyBackspace) {
        EraseLastCharacter(editor, result);
    } else if (keyCode == kKeyEscape) {
        while (!editor.text.empty()) EraseLastCharacter(editor, result);
    } else if (keyCode < 0x20 || keyCode == 0x7F || keyCode > 0xFF) {
        // control codes (Ctrl-Z among them) are ignored
    } else if (AnnouncedLength(keyCode) > 1) {
        editor.partial[0] = static_cast<std::uint8_t>(keyCode);
        editor.partialCount = 1;
        editor.partialWanted = AnnouncedLength(keyCode);
    } else {
        const auto byte = static_cast<std::uint8_t>(keyCode);
        Commit(editor, &byte, 1, result);
    }
    return result;
}

void ResetLineEditor(LineEditor& editor) { editor = LineEditor{}; }
