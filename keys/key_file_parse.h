// The content of an external key file: 16 key numbers, then up to 16 vector numbers, read
// with the key number syntax. Pure but for the stream's refills; the caller writes the
// messages and acts on the outcome.
#pragma once

#include <array>
#include <cstddef>

#include "cipher/types.h"
#include "keys/text_stream.h"

enum class KeyParseOutcome {
    Complete,           // key and vector set; generation may follow
    NotEnoughNumbers,   // the text ended before key byte `index`
    KeyByteOutOfRange,  // the number for key byte `index` is outside 0..255
    VectorOutOfRange,   // the number for vector component `index` is outside 0..255
    Malformed,          // the token for byte or component `index` broke the syntax (code 106)
};

// A vector component for which the text held no number, and the value it takes instead.
struct VectorDefault {
    unsigned component = 0;
    std::uint8_t value = 0;
};

struct ExternalKeyParse {
    KeyParseOutcome outcome = KeyParseOutcome::Complete;
    unsigned index = 0;       // byte or component concerned (15 for the first of a group)
    bool inVector = false;    // the stop happened among the vector numbers
    CipherKey key{};          // bytes stored so far; all 16 when Complete
    InitVector initVector{};  // all 16 set when Complete
    std::array<VectorDefault, kBlockSize> defaults{};  // components not read, in order of reading
    std::size_t defaultCount = 0;
};

// Reads key bytes 15 down to 0, each after an end test (the end there stops the read), and
// then vector components 15 down to 0. A component for which the text holds no number is
// listed in `defaults` with the value it takes: at the end of the text the last number read
// (that of key byte 0 or of an earlier component, or 0 when that read found no number),
// and 0 where the read found only separators before the end. Files encrypted with such key
// files depend on these values: they never change. Numbers are range-tested as whole 32-bit
// values. Nothing after the 32nd number is read. `entryVector` is what initVector holds
// until a component is stored (a stop in the key leaves it so).
ExternalKeyParse ParseExternalKeyText(TextStream& stream, const InitVector& entryVector);
