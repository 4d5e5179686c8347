/*
 * Turns a folder walk into matches for the batches. Each new file is tied to a search that holds
 * its folder, and consecutive files of one folder share that search. Before a file that would
 * overfill the batch, and before any line about an entry not taken, the gathered matches are
 * rewritten, so console lines keep the walk's order. The record of files reached outlasts a single
 * walk, which is how overlapping folders and hard links are noticed.
 */
#include "pipeline/folder_walk.h"

#include <cstring>
#include <map>
#include <utility>

#include "console/console.h"
#include "console/run_end.h"
#include "files/files.h"
#include "files/walk.h"
#include "journal/store.h"
#include "pipeline/file_batch.h"
#include "pipeline/file_steps.h"
#include "platform/place_codes.h"
#include "state/settings.h"

namespace {

constexpr const char* kStateFolderReason = "it holds the run journals of this program";

// Every file the walks of this run reached, and the name it was first reached by.
std::map<std::pair<dev_t, ino_t>, std::string> g_walked;

// The walk's line for an entry not taken, at its turn: what was gathered before it goes first.
void Flush(Gathered& gathered, const DirectorySearch* keep, DirectorySearch*& segment) {
    // RewriteGathered may let go of the search that segment points to, so the pointer must be
    // cleared with it.
    RewriteGathered(gathered, keep);
    segment = nullptr;
}

void SkipWithReason(const std::string& path, const std::string& why) { SkipFile(path, why.c_str()); }

// The search that holds the walk's folder now for the matches gathered in it, made anew
// when the walk moved to another folder or the last one was let go.
DirectorySearch& SegmentFor(Gathered& gathered, DirectorySearch*& segment, const WalkItem& item,
                            std::pair<dev_t, ino_t>& segmentFolder) {
    const std::pair<dev_t, ino_t> folder{item.folderDevice, item.folderInode};
    // Reuses the search only while the walk stays in the same folder; coming back from a subfolder
    // makes a new one.
    if (segment != nullptr && segmentFolder == folder) return *segment;
    DirectorySearch& search = gathered.searches.emplace_back();
    // FailDataFile does not return, so a search that failed to hold its folder never gets a match.
    if (const int err = HoldSearchFolder(search, item.directoryFd); err != 0)
        FailDataFile(err, IoKind::Other, place::kDataOpen, item.path);
    segment = &search;
    segmentFolder = folder;
    return search;
}

}  // namespace

void GatherFolder(Gathered& gathered, int fd, const std::string& path, const DirectorySearch* keep) {
    // Set before the folder is known to open, so even an unreadable folder counts as found.
    g_run.filesFound = true;
    DirectorySearch* segment = nullptr;
    if (fd < 0) {
        RewriteGathered(gathered, keep);
        // Negating fd gives back the errno: -13 becomes 13, "Permission denied" on Linux.
        SkipWithReason(path, std::string("it cannot be opened (") + std::strerror(-fd) + ")");
        return;
    }
    FolderWalk walk;
    // Identified by device and inode, so the journal folder is recognised whatever path leads to
    // it.
    walk.skipSet = IdentifyFile(JournalFolderPath(), walk.skipDevice, walk.skipInode);
    // Avoids a doubled slash: "/" stays "/", while "docs" becomes "docs/".
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    if (const int err = StartWalk(walk, fd, prefix); err != 0) {
        RewriteGathered(gathered, keep);
        // A negative result means the named folder is itself the journal folder; a positive one is
        // an errno.
        if (err < 0) {
            SkipFile(path, kStateFolderReason);
        } else {
            SkipWithReason(path, std::string("it cannot be read (") + std::strerror(err) + ")");
        }
        return;
    }
    std::pair<dev_t, ino_t> segmentFolder{};
    WalkItem item;
    while (NextInWalk(walk, item)) {
        switch (item.event) {
            case WalkEvent::File: {
                // A file is entered when reached, before its rewrite. For a repeat, emplace
                // changes nothing and first still gives the earlier name.
                const auto [first, fresh] =
                    g_walked.emplace(std::make_pair(item.device, item.inode), item.path);
                if (!fresh) {
                    // The first occurrence may still be waiting in the batch; rewriting it now
                    // makes the line below true.
                    Flush(gathered, keep, segment);
                    // A folder walked twice names its files again: no other name to give.
                    ConsoleWriteLine(
                        "Skipping " + item.path +
                        (first->second == item.path
                             ? std::string(": it had its pass in this run already.")
                             : ": it names the same file as " + first->second + ", which had its pass."));
                    break;
                }
                // Worked out before the room check because a new folder costs one more search:
                // with 3 matches in 1 search, a file from another folder asks for room with 3 and
                // 2.
                const bool newSegment = segment == nullptr ||
                                        segmentFolder != std::make_pair(item.folderDevice, item.folderInode);
                // With no matches there is nothing to rewrite, so the file is taken without asking
                // for room.
                if (!gathered.matches.empty() &&
                    !BatchHasRoom(gathered.matches.size(), gathered.searches.size() + (newSegment ? 1 : 0)))
                    Flush(gathered, keep, segment);
                // After a flush segment is null, so this makes a new search even if the folder is
                // unchanged.
                DirectorySearch& search = SegmentFor(gathered, segment, item, segmentFolder);
                gathered.matches.push_back(FoundMatch{&search, item.name, item.path});
                break;
            }
            case WalkEvent::OtherFileSystem:
                Flush(gathered, keep, segment);
                NoteWarning(item.path + " is not entered: another file system is mounted there");
                break;
            case WalkEvent::Skipped:
                Flush(gathered, keep, segment);
                SkipFile(item.path, kStateFolderReason);
                break;
            case WalkEvent::Unreadable:
                Flush(gathered, keep, segment);
                SkipWithReason(item.path, std::string("it cannot be read (") + std::strerror(item.err) + ")");
                break;
            case WalkEvent::Changed:
                Flush(gathered, keep, segment);
                SkipFile(item.path, "it was replaced while the folder was walked");
                break;
            case WalkEvent::Lost:
                Flush(gathered, keep, segment);
                SkipFile(item.path, "it was moved or removed while it was walked; the rest of it is left");
                break;
        }
    }
    // Matches still gathered are not rewritten here; they stay in gathered for the caller, with
    // their searches holding the folders.
    EndWalk(walk);
}
