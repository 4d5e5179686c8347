#include "keys/generate_internal_keys.h"

#include <string>

#include "cipher/generate.h"
#include "console/console.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

void GenerateInternalKeys(const CipherKey& key) {
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    TableGeneration generation;
    StartGeneration(generation, key);
    const bool shown = RunNotesShown();
    while (!GenerationDone(generation)) {
        const unsigned r = generation.round, k = generation.position;
        if (shown) {
            const std::string line = "\rFilling substitution boxes for round " + std::to_string(r + 1) +
                                     " of 10, byte " + std::to_string(k + 1) + " of 16.  ";
            // The last line stays; the others are paced on a terminal and left out of a log.
            ConsoleWriteTransient(line, r == kRounds - 1 && k == kBlockSize - 1);
        }
        GenerateNextBox(generation, tables);
    }
    WipeMemory(generation.state.data(), generation.state.size());
    if (shown) ConsoleEndLine();
}
