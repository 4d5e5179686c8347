// Arbitrary key codes into the line editor: the line never exceeds its capacity, Enter ends
// it, the echo never holds a control byte other than BEL, BS, CR and LF, the text holds no
// control byte at all, and the text buffer behind the line stays zero (nothing erased or
// refused lingers there).
#include <cstddef>
#include <cstdint>

#include "console/line_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LineEditor editor;
    ResetLineEditor(editor);
    for (std::size_t i = 0; i < size; ++i) {
        const LineEditResult r = EditLineKey(editor, data[i]);
        if (editor.size > kMaxLineBytes || r.echo.size() > kMaxEchoBytes) __builtin_trap();
        for (char c : r.echo) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 32 && b != 7 && b != 8 && b != 10 && b != 13) __builtin_trap();
        }
        for (char c : LineEditorText(editor))
            if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
        for (std::size_t k = editor.size; k < kMaxLineBytes; ++k)
            if (editor.text[k] != 0) __builtin_trap();
        if (r.finished) {
            if (data[i] != 13) __builtin_trap();
            ResetLineEditor(editor);
        }
    }
    return 0;
}
