/*
 * Compares the external key file named beside a loaded internal key file with what the run really
 * uses, and warns where they differ. The text is read whole, parsed, and reduced to three yes or
 * no answers; the key material is wiped before a message is built from them. g_run.tables must be
 * loaded before the call, as a complete key is judged by the tables it generates.
 */
#include "keys/vector_notice.h"

#include <cstring>
#include <new>

#include "cipher/generate.h"
#include "console/run_end.h"
#include "files/files.h"
#include "keys/key_file_parse.h"
#include "keys/key_text.h"
#include "keys/text_stream.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

// True when `key` gives the run's tables. They are generated into a secret buffer, wiped as
// soon as they are compared: half a millisecond, with no progress line.
bool GivesTheRunsTables(const CipherKey& key) {
    // The buffer is kept between calls: the object is constructed in it once, and later calls only
    // take the released memory back.
    static InternalKeys* scratch = nullptr;
    if (scratch == nullptr) {
        void* data = AllocateSecretOrFail(sizeof(InternalKeys));
        if (data == nullptr) ReportRunError(203, place::kInternalKeyMemory);
        scratch = new (data) InternalKeys;
    } else {
        TakeSecretBack(scratch);
    }
    TableGeneration generation;
    StartGeneration(generation, key);
    while (!GenerationDone(generation)) GenerateNextBox(generation, *scratch);
    WipeMemory(&generation, sizeof generation);
    // Tables are compared because the internal key file holds no key to compare with.
    const bool same = std::memcmp(scratch->entries.data(), g_run.tables->entries.data(), kTableBytes) == 0;
    ReleaseSecret(scratch);
    return same;
}

}  // namespace

void WarnOfKeyFileBeside(const std::string& keyFileName, const std::string& internalKeyFileName,
                         const InitVector& inForce) {
    if (keyFileName.empty()) return;  // standard input is kept for what the run reads itself
    const std::string runUses = "; this run uses the internal keys in " + internalKeyFileName;
    OpenFile file;
    if (const int err = OpenTextFile(keyFileName, file); err != 0) {
        NoteWarning("key file " + keyFileName + ": " + OpenFailureReason(keyFileName, err) + runUses);
        return;
    }
    KeyText text = ReadKeyText(file);
    // Only a pipe is refused for its length; a longer regular file goes on with its first
    // kKeyTextLimit bytes. The file must still be open for this test.
    const bool refused = text.overLimit && IsPipe(file);
    CloseFile(file);
    if (refused) {
        ReleaseKeyText(text);
        NoteWarning("key file " + keyFileName + ": " + PipeOverLimitReason() + runUses);
        return;
    }
    TextStream stream = MemoryTextStream(text.data, text.size);
    ExternalKeyParse parse = ParseExternalKeyText(stream, inForce);
    // The stream points into this text and must not be read from here on; `parse` holds its own
    // copies.
    ReleaseKeyText(text);
    const bool whole = parse.outcome == KeyParseOutcome::Complete;
    // An incomplete key generates no tables.
    const bool sameKey = whole && GivesTheRunsTables(parse.key);
    // Components the file leaves out count with their substitute values: if the text ends after
    // key byte 0 and that was 7, the vector compared is sixteen 7s.
    const bool vectorDiffers = whole && parse.initVector != inForce;
    WipeMemory(&parse, sizeof parse);
    if (!whole) {
        NoteWarning("key file " + keyFileName + " holds no whole key" + runUses);
    } else if (!sameKey) {
        NoteWarning("the key in " + keyFileName + " is not the key of " + internalKeyFileName + runUses +
                    ", not the key in " + keyFileName);
    }
    // Independent of the key's result, so a file with another key and another vector gives two
    // warnings.
    if (vectorDiffers) {
        NoteWarning("this run uses the default initialization vector, not the one in " + keyFileName +
                    " (an internal key file holds no vector)");
    }
}
