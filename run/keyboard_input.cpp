#include "run/keyboard_input.h"

#include <algorithm>
#include <cerrno>

#include "keys/key_number.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/terminal.h"

namespace {

// A typed line with its line end, and how far reads have taken it. The line may hold a
// typed key, so it lives in one fixed buffer that the exit paths wipe.
struct InputStream {
    char line[kMaxLineBytes + 1];
    std::size_t size = 0;
    std::size_t pos = 0;
    bool registered = false;
};

InputStream g_input;

[[noreturn]] void KeyboardFailed(int err) {
    ReportSystemError(err, IoKind::Read, place::kConsoleRead, "terminal");
}

// Waits for the user to finish a line; it becomes the stream's content.
void TakeTypedLine() {
    ConsoleFlush();
    LineEditor editor;
    ResetLineEditor(editor);
    for (;;) {
        CheckForBreak();
        const LineReadStatus status = ReadTerminalLine(editor);
        if (status == LineReadStatus::Done) break;
        if (status == LineReadStatus::Failed) KeyboardFailed(errno);
    }
    if (!g_input.registered) {
        RegisterSecret(g_input.line, sizeof g_input.line);
        g_input.registered = true;
    }
    WipeMemory(g_input.line, sizeof g_input.line);
    // The editor never lets a line grow past kMaxLineBytes, so it and its line end fit.
    g_input.size = std::min(editor.text.size(), kMaxLineBytes);
    std::copy_n(editor.text.data(), g_input.size, g_input.line);
    g_input.line[g_input.size++] = '\r';
    g_input.pos = 0;
    WipeMemory(editor.text.data(), editor.text.size());
}

bool StreamEmpty() { return g_input.pos >= g_input.size; }

}  // namespace

int ReadAnswerKey() {
    ConsoleFlush();
    for (;;) {
        CheckForBreak();
        const int key = ReadTerminalKey();
        if (key >= 0) return key;
        if (key == kKeyFailed) KeyboardFailed(errno);
    }
}

std::string ReadStreamLine(std::size_t capacity) {
    if (StreamEmpty()) TakeTypedLine();
    const std::size_t end = g_input.size - 1;  // the line end
    std::string text(g_input.line + g_input.pos, end - g_input.pos);
    g_input.pos = g_input.size;
    if (text.size() > capacity) text.resize(capacity);
    return text;
}

std::int32_t ReadStreamNumber() {
    for (;;) {
        while (!StreamEmpty() && static_cast<unsigned char>(g_input.line[g_input.pos]) <= 32) ++g_input.pos;
        if (!StreamEmpty()) break;
        TakeTypedLine();
    }
    // The token ends at the latest at the line end, so the current line holds all of it.
    TextStream stream = MemoryTextStream(
        reinterpret_cast<const std::uint8_t*>(g_input.line) + g_input.pos, g_input.size - g_input.pos);
    const std::int32_t value = ReadKeyNumber(stream, place::kTypedNumber, "typed key: malformed number");
    g_input.pos += stream.pos;
    return value;
}
