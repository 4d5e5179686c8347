// The file the data pass has in hand and the pass it makes over it: made by the pipeline for
// each file it takes and handed, by reference, to whatever reads, writes, records or shows it.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/types.h"
#include "files/files.h"

struct FileInHand {
    // The data file, open while it is rewritten.
    OpenFile file;
    // As the run shows it: the directory prefix of its file spec and its name.
    std::string path;
    // The direction of the pass in hand: the run's (g_run.decrypting), or the other one
    // while an interrupted pass of the other direction is finished first.
    bool decrypting = false;
    // Reset from g_run.initVector at the start of each pass, then carried from chunk to
    // chunk. Key material: its holder registers it to be wiped at every end of the run.
    FeedbackRegister feedback{};
    // The bytes of the pass rewritten so far (64 bits, so that files past 2 GiB count
    // correctly); read by its rows and its reports.
    std::int64_t byteCount = 0;
};
