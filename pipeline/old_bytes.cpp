/*
 * Warns once per volume when encrypting may leave old plaintext behind, choosing the text by
 * whether the file system copies on write or the file shares its blocks.
 */
#include "pipeline/old_bytes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/run_end.h"
#include "state/settings.h"

namespace {

// Kept for the life of the process, across files, so a second file on a listed volume stays
// silent.
std::vector<std::uint64_t> g_warnedVolumes;

}  // namespace

void SayWhereOldBytesStay(const StorageFacts& facts, const std::string& path) {
    if (g_run.decrypting || facts.oldBytes == OldBytes::Replaced) return;
    if (std::find(g_warnedVolumes.begin(), g_warnedVolumes.end(), facts.volume) != g_warnedVolumes.end())
        return;
    // Listed whichever text follows, so a volume gets one of the two warnings, not both.
    g_warnedVolumes.push_back(facts.volume);
    const std::string fileSystem = facts.fileSystem;
    if (facts.oldBytes == OldBytes::CopyOnWrite) {
        NoteWarning(path + " is on " + fileSystem +
                    ", which writes every change to new blocks: the old plaintext may stay on the disk, "
                    "and in its snapshots, until the file system reuses them");
    } else {
        NoteWarning(path + " shares blocks with another file or a snapshot on " + fileSystem +
                    ": those keep the old plaintext; the rewrite writes new blocks");
    }
}
