// Every number of the input, as the program scans it and as the transcription reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "keys/key_number.h"
#include "support/reference_keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TextStream stream = MemoryTextStream(data, size);
    std::size_t refPos = 0;
    for (;;) {
        if (AtTextEnd(stream) != RefAtEnd(text, refPos)) __builtin_trap();
        const KeyNumberScan scan = ScanKeyNumber(stream);
        const RefNumber ref = RefReadKeyNumber(text, refPos);
        if (scan.found != ref.found || scan.malformed != ref.malformed || scan.value != ref.value ||
            stream.pos != refPos)
            __builtin_trap();
        if (!scan.found) return 0;
    }
}
