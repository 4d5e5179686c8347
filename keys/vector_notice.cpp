#include "keys/vector_notice.h"

#include <vector>

#include "console/run_end.h"
#include "files/files.h"
#include "keys/key_file_parse.h"
#include "keys/text_stream.h"
#include "platform/secrets.h"

void WarnIfKeyFileVectorIsUnused(const std::string& keyFileName, const InitVector& inForce) {
    if (keyFileName.empty()) return;  // standard input is kept for what the run reads itself
    OpenFile file;
    if (OpenTextFile(keyFileName, file) != 0) return;
    std::vector<std::uint8_t> text(kKeyTextLimit);
    const long long got = ReadAt(file, text.data(), text.size(), kAtPosition);
    if (got == kReadBroken) EndRunByBreak();
    CloseFile(file);
    bool differs = false;
    if (got >= 0) {
        TextStream stream = MemoryTextStream(text.data(), static_cast<std::size_t>(got));
        ExternalKeyParse parse = ParseExternalKeyText(stream, inForce);
        differs = parse.outcome == KeyParseOutcome::Complete && parse.initVector != inForce;
        WipeMemory(&parse, sizeof parse);
    }
    WipeMemory(text.data(), text.size());
    if (differs) {
        NoteWarning("this run uses the default initialization vector, not the one in " + keyFileName +
                    " (an internal key file holds no vector)");
    }
}
