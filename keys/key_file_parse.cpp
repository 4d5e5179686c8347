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

ExternalKeyParse ParseExternalKeyText(TextStream& stream, const InitVector& entryVector) {
    ExternalKeyParse parse;
    parse.initVector = entryVector;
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
        // At the end no number is read and the last one stands; a read that finds only
        // separators before the end gives 0. Either way the text named no value for n.
        bool named = false;
        if (!AtTextEnd(stream)) {
            const KeyNumberScan scan = ScanKeyNumber(stream);
            if (scan.malformed) return Stop(parse, KeyParseOutcome::Malformed, n);
            number = scan.value;
            named = scan.found;
        }
        if (!IsByte(number)) return Stop(parse, KeyParseOutcome::VectorOutOfRange, n);
        parse.initVector[n] = static_cast<std::uint8_t>(number);
        if (!named) parse.defaults[parse.defaultCount++] = {n, parse.initVector[n]};
    }
    return parse;
}
