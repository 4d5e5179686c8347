// Arbitrary terminal input, fed to the key decoder in arbitrary pieces: it must always make
// progress, never read past what it was given, give one key for everything it takes, and
// give only codes 0..255 with every zero followed by a scan code.
#include <cstddef>
#include <cstdint>

#include "console/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte decides where the timeouts fall, so that partial sequences occur.
    const std::uint8_t timeouts = data[0];
    ++data;
    --size;
    std::size_t pos = 0;
    unsigned step = 0;
    while (pos < size) {
        const bool moreMayFollow = ((timeouts >> (step++ % 8)) & 1) != 0;
        const KeyDecodeResult r = DecodeKeyBytes(data + pos, size - pos, moreMayFollow);
        if (r.needMore) {
            if (!moreMayFollow) __builtin_trap();
            if (r.consumed != 0) __builtin_trap();
            // Nothing more is coming: decode the rest as after a timeout.
            const KeyDecodeResult t = DecodeKeyBytes(data + pos, size - pos, false);
            if (t.needMore || t.consumed == 0 || t.consumed > size - pos || t.keyCount == 0) __builtin_trap();
            pos += t.consumed;
            continue;
        }
        if (r.consumed == 0 || r.consumed > size - pos || r.keyCount < 1 || r.keyCount > 2) __builtin_trap();
        if (r.utf8 && (r.keyCount != 1 || r.consumed < 2 || r.consumed > 4)) __builtin_trap();
        for (int i = 0; i < r.keyCount; ++i)
            if (r.keys[i] < 0 || r.keys[i] > 255) __builtin_trap();
        if (r.keyCount == 2 && r.keys[0] != 0) __builtin_trap();
        if (r.keyCount == 1 && r.keys[0] == 0) __builtin_trap();
        pos += r.consumed;
    }
    return 0;
}
