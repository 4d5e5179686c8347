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

// A typed line with its line end, and how far reads have taken it.
struct TypedLine {
    char bytes[kMaxLineBytes + 1];
    std::size_t size = 0;
    std::size_t pos = 0;
};

// The line being typed, the typed line that reads take from, and the rest of one set aside
// while a copy is typed. Each may hold a typed key, so all live in fixed buffers that the exit
// paths wipe.
struct InputStream {
    LineEditor editor;
    TypedLine line;
    TypedLine aside;
    bool lineSinceKey = false;  // a line was typed since the last single key was read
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
        if (TakeTerminalContinued()) {
            ConsoleRedrawRow();
            if (!EchoTerminalLine(g_input.editor)) KeyboardFailed(errno);
        }
        const LineReadStatus status = ReadTerminalLine(g_input.editor);
        if (status == LineReadStatus::Done) break;
        if (status == LineReadStatus::Failed) KeyboardFailed(errno);
    }
    ScreenEchoEndedRow();  // the echo of Enter
    TypedLine& line = g_input.line;
    WipeMemory(&line, sizeof line);
    // The editor never lets a line grow past kMaxLineBytes, so it and its line end fit.
    const std::string_view typed = LineEditorText(g_input.editor);
    line.size = std::min(typed.size(), kMaxLineBytes);
    std::copy_n(typed.data(), line.size, line.bytes);
    line.bytes[line.size++] = '\r';
    line.pos = 0;
    ResetLineEditor(g_input.editor);
    g_input.lineSinceKey = true;
}

bool StreamEmpty() { return g_input.line.pos >= g_input.line.size; }

}  // namespace

int ReadAnswerKey() {
    // Before the question shows: a key typed once it is in view is an answer to it.
    if (g_input.lineSinceKey) DiscardTerminalInput();
    g_input.lineSinceKey = false;
    ConsoleFlush();
    RegisterTypedKeys();
    for (;;) {
        CheckForBreak();
        if (TakeTerminalContinued()) ConsoleRedrawRow();
        const int key = ReadTerminalKey();
        if (key >= 0) return key;
        if (key == kKeyFailed) KeyboardFailed(errno);
    }
}

std::string ReadStreamLine(std::size_t capacity) {
    if (StreamEmpty()) TakeTypedLine();
    TypedLine& line = g_input.line;
    const std::size_t end = line.size - 1;  // the line end
    std::string text(line.bytes + line.pos, end - line.pos);
    line.pos = line.size;
    if (text.size() > capacity) text.resize(capacity);
    return text;
}

std::int32_t ReadStreamNumber() {
    TypedLine& line = g_input.line;
    for (;;) {
        while (!StreamEmpty() && static_cast<unsigned char>(line.bytes[line.pos]) <= 32) ++line.pos;
        if (!StreamEmpty()) break;
        TakeTypedLine();
    }
    // The token ends at the latest at the line end, so the current line holds all of it.
    TextStream stream =
        MemoryTextStream(reinterpret_cast<const std::uint8_t*>(line.bytes) + line.pos, line.size - line.pos);
    const std::int32_t value = ReadKeyNumber(stream, place::kTypedNumber, "typed key: malformed number");
    line.pos += stream.pos;
    return value;
}

void SetLineRestAside() {
    RegisterTypedKeys();
    g_input.aside = g_input.line;
    WipeMemory(&g_input.line, sizeof g_input.line);
    DiscardTerminalInput();
}

void PutLineRestBack(bool keep) {
    g_input.line = g_input.aside;
    if (!keep) WipeMemory(&g_input.line, sizeof g_input.line);
    WipeMemory(&g_input.aside, sizeof g_input.aside);
}
