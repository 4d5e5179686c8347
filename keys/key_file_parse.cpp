#include "keys/key_file_parse.h"

#include "keys/key_number.h"

namespace {

bool IsByte(std::int32_t n) { return n >= 0 && n <= 255; }

ExternalKeyParse& Stop(ExternalKeyParse& parse, KeyParseOutcome outcome, unsigned n) {
    parse.outcome = outcome;
    parse.index = n;
    return parse;
}

}  // namespace

ExternalKeyParse ParseExternalKeyText(TextStream& stream, const InitVector& defaultVector) {
    ExternalKeyParse parse;
    parse.initVector = defaultVector;
    std::int32_t number = 0;
    for (unsigned n = kBlockSize; n-- > 0;) {
        if (AtTextEnd(stream)) return Stop(parse, KeyParseOutcome::NotEnoughNumbers, n);
        const KeyNumberScan scan = ScanKeyNumber(stream);
        if (scan.malformed) return Stop(parse, KeyParseOutcome::Malformed, n);
        number = scan.value;
        if (!IsByte(number)) return Stop(parse, KeyParseOutcome::KeyByteOutOfRange, n);
        parse.key[n] = static_cast<std::uint8_t>(number);
    }
    parse.inVector = true;
    for (unsigned n = kBlockSize; n-- > 0;) {
        if (AtTextEnd(stream)) {
            parse.defaults[parse.defaultCount++] = {n, parse.initVector[n]};
        } else {
            const KeyNumberScan scan = ScanKeyNumber(stream);
            if (scan.malformed) return Stop(parse, KeyParseOutcome::Malformed, n);
            number = scan.value;
        }
        if (!IsByte(number)) return Stop(parse, KeyParseOutcome::VectorOutOfRange, n);
        parse.initVector[n] = static_cast<std::uint8_t>(number);
    }
    return parse;
}
