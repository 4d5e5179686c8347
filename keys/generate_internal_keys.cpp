#include "keys/generate_internal_keys.h"

#include <string>

#include "cipher/generate.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "run/settings.h"

void GenerateInternalKeys(const CipherKey& key) {
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    CipherBlock state = key;
    for (unsigned r = 0; r < kRounds; ++r) {
        for (unsigned k = 0; k < kBlockSize; ++k) {
            const std::string line = "\rFilling substitution boxes for round " + std::to_string(r + 1) +
                                     " of 10, byte " + std::to_string(k + 1) + " of 16.  ";
            // The last line stays; the others are paced on a terminal and left out of a log.
            ConsoleWriteTransient(line, r == kRounds - 1 && k == kBlockSize - 1);
            BuildBox(state, r, k, tables);
            StirState(state, tables, r, k);
        }
    }
    WipeMemory(state.data(), state.size());
    ConsoleEndLine();
}
