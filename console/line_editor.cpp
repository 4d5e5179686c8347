#include "console/line_editor.h"

#include <cstring>

#include "console/key_decoder.h"

namespace {

bool IsContinuation(int b) { return b >= 0x80 && b <= 0xBF; }

// Length that a UTF-8 first byte announces; 1 for every other byte.
std::size_t AnnouncedLength(int b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

void Echo(LineEditor& editor, const char* bytes, std::size_t count) {
    // kMaxEchoBytes covers the longest echo of one key; the check only keeps the buffer safe.
    if (count > kMaxEchoBytes - editor.echoSize) return;
    std::memcpy(editor.echo + editor.echoSize, bytes, count);
    editor.echoSize += count;
}

// Appends one character (its bytes), or refuses it with the bell when it does not fit.
void Commit(LineEditor& editor, const std::uint8_t* bytes, std::size_t count) {
    if (count > kMaxLineBytes - editor.size) {
        Echo(editor, "\a", 1);
        return;
    }
    std::memcpy(editor.text + editor.size, bytes, count);
    Echo(editor, editor.text + editor.size, count);
    editor.size += count;
}

void FlushPartial(LineEditor& editor) {
    if (editor.partialCount == 0) return;
    Commit(editor, editor.partial, editor.partialCount);
    std::memset(editor.partial, 0, sizeof editor.partial);
    editor.partialCount = 0;
    editor.partialWanted = 0;
}

// Bytes of the last character of the text: a first byte with the continuation bytes it
// announced (or fewer), else one byte.
std::size_t LastCharacterLength(const LineEditor& editor) {
    const std::size_t size = editor.size;
    std::size_t continuations = 0;
    while (continuations < 3 && continuations < size &&
           IsContinuation(static_cast<std::uint8_t>(editor.text[size - 1 - continuations]))) {
        ++continuations;
    }
    if (continuations == 0 || continuations == size) return 1;
    const auto first = static_cast<std::uint8_t>(editor.text[size - 1 - continuations]);
    return AnnouncedLength(first) > continuations ? continuations + 1 : 1;
}

void EraseLastCharacter(LineEditor& editor) {
    if (editor.size == 0) return;
    const std::size_t length = LastCharacterLength(editor);
    editor.size -= length;
    std::memset(editor.text + editor.size, 0, length);
    Echo(editor, "\b \b", 3);
}

}  // namespace

LineEditResult EditLineKey(LineEditor& editor, int keyCode) {
    // The echo of the previous key has been written; it may hold a typed digit.
    std::memset(editor.echo, 0, editor.echoSize);
    editor.echoSize = 0;
    LineEditResult result;
    if (editor.skipNext) {
        editor.skipNext = false;
        return result;
    }
    if (editor.partialCount > 0 && IsContinuation(keyCode)) {
        editor.partial[editor.partialCount++] = static_cast<std::uint8_t>(keyCode);
        if (editor.partialCount == editor.partialWanted) FlushPartial(editor);
    } else {
        FlushPartial(editor);
        if (keyCode == 0) {
            editor.skipNext = true;
        } else if (keyCode == kKeyEnter) {
            Echo(editor, "\r\n", 2);
            result.finished = true;
        } else if (keyCode == kKeyBackspace) {
            EraseLastCharacter(editor);
        } else if (keyCode == kKeyEscape) {
            while (editor.size > 0) EraseLastCharacter(editor);
        } else if (keyCode < 0x20 || keyCode == 0x7F || keyCode > 0xFF) {
            // control codes (Ctrl-Z among them) are ignored
        } else if (AnnouncedLength(keyCode) > 1) {
            editor.partial[0] = static_cast<std::uint8_t>(keyCode);
            editor.partialCount = 1;
            editor.partialWanted = AnnouncedLength(keyCode);
        } else {
            const auto byte = static_cast<std::uint8_t>(keyCode);
            Commit(editor, &byte, 1);
        }
    }
    result.echo = std::string_view(editor.echo, editor.echoSize);
    return result;
}

std::string_view LineEditorText(const LineEditor& editor) {
    return std::string_view(editor.text, editor.size);
}

void ResetLineEditor(LineEditor& editor) { editor = LineEditor{}; }
