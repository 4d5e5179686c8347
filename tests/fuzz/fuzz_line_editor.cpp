// Arbitrary key codes into the line editor: the line never exceeds its capacity, Enter ends
// it, the echo never holds a control byte other than BEL, BS, CR and LF, and the text holds
// no control byte at all.
#include <cstddef>
#include <cstdint>

#include "platform/line_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LineEditor editor;
    ResetLineEditor(editor);
    for (std::size_t i = 0; i < size; ++i) {
        const LineEditResult r = EditLineKey(editor, data[i]);
        if (editor.text.size() > kMaxLineBytes) __builtin_trap();
        for (char c : r.echo) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 32 && b != 7 && b != 8 && b != 10 && b != 13) __builtin_trap();
        }
        for (char c : editor.text)
            if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
        if (r.finished) {
            if (data[i] != 13) __builtin_trap();
            ResetLineEditor(editor);
        }
    }
    return 0;
}
