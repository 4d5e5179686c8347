#include "keys/generate_internal_keys.h"

#include <string>
#include <string_view>

#include "cipher/generate.h"
#include "console/console.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

namespace {

constexpr std::string_view kFullStart = "\rFilling substitution boxes for round ";
constexpr std::string_view kShortStart = "\rRound ";
// The widest numbers, those of the last row: every row of a run takes the same form.
constexpr std::string_view kWidestNumbers = "10 of 10, byte 16 of 16.";

// The row that shows box `position` of round `round` being filled. Where a terminal is too
// narrow for the whole text of the widest row, the numbers alone, which say the same below
// the line "Generating internal keys".
std::string GenerationRow(unsigned round, unsigned position) {
    const bool full = !ConsoleIsTerminal() || kFullStart.size() - 1 + kWidestNumbers.size() <
                                                  static_cast<std::size_t>(ConsoleColumns());
    return std::string(full ? kFullStart : kShortStart) + std::to_string(round + 1) + " of 10, byte " +
           std::to_string(position + 1) + " of 16.  ";
}

}  // namespace

void GenerateInternalKeys(const CipherKey& key) {
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    TableGeneration generation;
    StartGeneration(generation, key);
    const bool shown = RunNotesShown();
    while (!GenerationDone(generation)) {
        const unsigned r = generation.round, k = generation.position;
        if (shown) {
            const std::string line = GenerationRow(r, k);
            // The last line stays; the others are paced on a terminal and left out of a log.
            ConsoleWriteTransient(line, r == kRounds - 1 && k == kBlockSize - 1);
        }
        GenerateNextBox(generation, tables);
    }
    WipeMemory(generation.state.data(), generation.state.size());
    if (shown) ConsoleEndLine();
}
