// The numbers of an external key file, as the program parses them and as the transcription
// reads them. The first 16 bytes of the input serve as the default vector.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "keys/key_file_parse.h"
#include "support/reference_keyfile.h"

namespace {

// Maps the transcription's stop reason to the number of the program's matching outcome, so that
// the two can be compared as ints. With no default label, a compiler can warn when a new RefStop
// has no case here.
int Outcome(RefStop stop) {
    switch (stop) {
        case RefStop::None: return static_cast<int>(KeyParseOutcome::Complete);
        case RefStop::NotEnoughNumbers: return static_cast<int>(KeyParseOutcome::NotEnoughNumbers);
        case RefStop::KeyByteRange: return static_cast<int>(KeyParseOutcome::KeyByteOutOfRange);
        case RefStop::VectorRange: return static_cast<int>(KeyParseOutcome::VectorOutOfRange);
        case RefStop::Malformed: return static_cast<int>(KeyParseOutcome::Malformed);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InitVector defaults{};
    // An input of 20 bytes gives 16 for the vector and 4 of text; one of 5 fills five vector
    // bytes, leaves the rest zero and makes the text empty.
    const std::size_t head = std::min<std::size_t>(size, kBlockSize);
    std::copy_n(data, head, defaults.begin());
    const std::string text(reinterpret_cast<const char*>(data) + head, size - head);
    TextStream stream = MemoryTextStream(data + head, size - head);
    const ExternalKeyParse got = ParseExternalKeyText(stream, defaults);
    const RefKeyFile ref = RefReadKeyFile(text, defaults);
    if (static_cast<int>(got.outcome) != Outcome(ref.stop)) __builtin_trap();
    // Where parsing stopped is compared only when it did stop.
    if (got.outcome != KeyParseOutcome::Complete &&
        (static_cast<int>(got.index) != ref.index || got.inVector != ref.inVector))
        __builtin_trap();
    // Checked after a failed parse too, so whatever a stopped parse leaves in the key and vector
    // must also agree.
    if (got.key != ref.key || got.initVector != ref.initVector) __builtin_trap();
    // Equal counts keep announced[i] in range below.
    if (got.defaultCount != ref.announced.size()) __builtin_trap();
    for (std::size_t i = 0; i < got.defaultCount; ++i) {
        if (static_cast<int>(got.defaults[i].component) != ref.announced[i].first ||
            got.defaults[i].value != ref.announced[i].second)
            __builtin_trap();
    }
    return 0;
}
