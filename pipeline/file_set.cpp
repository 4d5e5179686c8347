#include "pipeline/file_set.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/run_end.h"
#include "files/search.h"
#include "pipeline/file_alone.h"
#include "pipeline/file_batch.h"
#include "pipeline/file_steps.h"
#include "state/settings.h"

namespace {

const char* NotRegularReason(EntryKind kind) {
    switch (kind) {
        case EntryKind::SymbolicLink: return "it is a symbolic link";
        case EntryKind::Directory: return "it is a directory";
        case EntryKind::Device: return "it is a device";
        case EntryKind::Fifo: return "it is a FIFO";
        case EntryKind::Socket: return "it is a socket";
        case EntryKind::Missing:
        case EntryKind::Regular: break;
    }
    return "it is not a regular file";
}

// The entries that the run's patterns passed over, each once however many patterns
// matched it.
std::vector<PassedOver> g_passedOver;

void KeepPassedOver(const DirectorySearch& search) {
    for (const PassedOver& entry : search.passedOver) {
        const bool seen = std::any_of(g_passedOver.begin(), g_passedOver.end(), [&](const PassedOver& known) {
            return known.device == entry.device && known.inode == entry.inode;
        });
        if (!seen) g_passedOver.push_back(entry);
    }
}

// "3 symbolic links, 1 FIFO": the count of each kind passed over, in a fixed order.
std::string PassedOverCounts() {
    struct Kind {
        EntryKind kind;
        const char* one;
        const char* many;
    };
    const Kind kinds[] = {{EntryKind::SymbolicLink, "symbolic link", "symbolic links"},
                          {EntryKind::Device, "device", "devices"},
                          {EntryKind::Fifo, "FIFO", "FIFOs"},
                          {EntryKind::Socket, "socket", "sockets"}};
    std::string counts;
    for (const Kind& k : kinds) {
        const auto n = std::count_if(g_passedOver.begin(), g_passedOver.end(),
                                     [&](const PassedOver& entry) { return entry.kind == k.kind; });
        if (n == 0) continue;
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(n) + " " + (n == 1 ? k.one : k.many);
    }
    return counts;
}

// The matches gathered for the next batch, of one or more file specs, and the searches of
// those file specs (one for each, or one for a run of names in the same directory), each
// holding its directory until its matches are rewritten. A deque,
// so that the matches' pointers to the searches stay valid while more are added.
struct Gathered {
    std::deque<DirectorySearch> searches;  // in order; the last one may have matches left
    std::vector<FoundMatch> matches;
};

// Rewrites the gathered matches (one alone, as ProcessFile, several as a batch) and lets go
// of the directories of the searches; of all but the last when `keepLast`, whose search
// goes on.
void RewriteGathered(Gathered& gathered, bool keepLast) {
    if (gathered.matches.size() == 1) {
        const FoundMatch& match = gathered.matches.front();
        ProcessFile(*match.search, match.path, match.name);
    } else if (!gathered.matches.empty()) {
        ProcessBatch(gathered.matches);
    }
    gathered.matches.clear();
    const std::size_t kept = keepLast && !gathered.searches.empty() ? 1 : 0;
    while (gathered.searches.size() > kept) {
        EndSearch(gathered.searches.front());
        gathered.searches.pop_front();
    }
}

// Starts the search for `spec` and gathers its matches, rewriting what was gathered before
// whenever the batch is full. Returns true when it matched at least one file or named an
// entry that is skipped (its line at its turn, after the files before it).
bool GatherFileSpec(Gathered& gathered, const std::string& spec) {
    if (spec.empty()) return false;  // an empty file spec names no file
    const std::string prefix = SplitDirectoryPrefix(spec);
    // A name in the directory of the search before it (a list the shell expanded, or that
    // find gave) is looked up in the directory that search holds already.
    const bool shared = !gathered.searches.empty() && SharesDirectory(gathered.searches.back(), spec);
    DirectorySearch& search = shared ? gathered.searches.back() : gathered.searches.emplace_back();
    std::string name;
    const bool matched = shared ? SearchNameToo(search, spec, name) : StartSearch(search, spec, name);
    KeepPassedOver(search);
    if (!matched) {
        // Nothing of it is gathered: its directory is let go already, or is the one of the
        // matches before it.
        const EntryKind kind = search.namedKind;
        if (!shared) gathered.searches.pop_back();
        if (kind == EntryKind::Missing) return false;
        // A name given exactly is worth a word on why nothing was done with it; it is not
        // "matched nothing".
        RewriteGathered(gathered, false);
        g_run.filesFound = true;
        SkipFile(spec, NotRegularReason(kind));
        return true;
    }
    for (;;) {
        if (!gathered.matches.empty() && !BatchHasRoom(gathered.matches.size(), gathered.searches.size()))
            RewriteGathered(gathered, true);
        gathered.matches.push_back(FoundMatch{&search, name, prefix + name});
        // Taken one at a time, keeping the directory held for the matches gathered.
        std::vector<std::string> next;
        TakeMoreMatches(search, 1, next);
        if (next.empty()) return true;
        name = next.front();
    }
}

}  // namespace

std::string SplitDirectoryPrefix(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
}

void ProcessFileSpecs(const std::vector<std::string>& specs) {
    Gathered gathered;
    for (const std::string& spec : specs) {
        if (GatherFileSpec(gathered, spec)) continue;
        // Its line at its turn, after the files before it.
        RewriteGathered(gathered, false);
        NoteShortfall("no file matches \"" + spec + "\"");
    }
    RewriteGathered(gathered, false);
    // A folder of links rewrites nothing: that is said, once, for the whole run.
    if (!g_passedOver.empty()) {
        ConsoleFlush();
        NoteWarning("left alone: " + PassedOverCounts());
    }
}
