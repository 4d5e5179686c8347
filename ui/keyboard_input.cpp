#include "ui/keyboard_input.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>

#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "console/terminal.h"
#include "keys/key_number.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"

namespace {

// The line being typed, and the typed line with its line end and how far reads have taken
// it. Either may hold a typed key, so both live in fixed buffers that the exit paths wipe.
struct InputStream {
    LineEditor editor;
    char line[kMaxLineBytes + 1];
    std::size_t size = 0;
    std::size_t pos = 0;
};

InputStream g_input;

[[noreturn]] void KeyboardFailed(int err) {
    ReportSystemError(err, IoKind::Read, place::kConsoleRead, "terminal");
}

// Registers, once, the buffers that typed keys pass through.
void RegisterTypedKeys() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterSecretOrFail(&g_input, sizeof g_input);
    const std::span<std::uint8_t> pending = PendingTerminalBytes();
    RegisterSecretOrFail(pending.data(), pending.size());
}

// Waits for the user to finish a line; it becomes the stream's content.
void TakeTypedLine() {
    ConsoleFlush();
    RegisterTypedKeys();
    ResetLineEditor(g_input.editor);
    for (;;) {
        CheckForBreak();
        const LineReadStatus status = ReadTerminalLine(g_input.editor);
        if (status == LineReadStatus::Done) break;
        if (status == LineReadStatus::Failed) KeyboardFailed(errno);
    }
    ScreenEchoEndedRow();  // the echo of Enter
    WipeMemory(g_input.line, sizeof g_input.line);
    // The editor never lets a line grow past kMaxLineBytes, so it and its line end fit.
    const std::string_view typed = LineEditorText(g_input.editor);
    g_input.size = std::min(typed.size(), kMaxLineBytes);
    std::copy_n(typed.data(), g_input.size, g_input.line);
    g_input.line[g_input.size++] = '\r';
    g_input.pos = 0;
    ResetLineEditor(g_input.editor);
}

bool StreamEmpty() { return g_input.pos >= g_input.size; }

}  // namespace

int ReadAnswerKey() {
    ConsoleFlush();
    RegisterTypedKeys();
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
    TextStream stream = MemoryTextStream(reinterpret_cast<const std::uint8_t*>(g_input.line) + g_input.pos,
                                         g_input.size - g_input.pos);
    const std::int32_t value = ReadKeyNumber(stream, place::kTypedNumber, "typed key: malformed number");
    g_input.pos += stream.pos;
    return value;
}
