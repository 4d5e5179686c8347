#include "pipeline/file_set.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/run_end.h"
#include "files/search.h"
#include "pipeline/dry_run.h"
#include "pipeline/file_alone.h"
#include "pipeline/file_batch.h"
#include "pipeline/file_steps.h"
#include "pipeline/folder_walk.h"
#include "pipeline/gathered.h"
#include "state/settings.h"

namespace {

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

// Starts the search for `spec` and gathers its matches, rewriting what was gathered before
// whenever the batch is full. Returns true when it matched at least one file or named an
// entry that is skipped (its line at its turn, after the files before it).
bool GatherFileSpec(Gathered& gathered, const std::string& spec) {
    if (spec.empty()) return false;  // an empty file spec names no file
    const bool recursive = g_run.options.recursive;
    const std::string prefix = SplitDirectoryPrefix(spec);
    // A name in the directory of the search before it (a list the shell expanded, or that
    // find gave) is looked up in the directory that search holds already.
    // A walk lists folders too: its names are searched each on their own.
    const bool shared =
        !recursive && !gathered.searches.empty() && SharesDirectory(gathered.searches.back(), spec);
    DirectorySearch& search = shared ? gathered.searches.back() : gathered.searches.emplace_back();
    std::string name;
    const bool matched =
        shared ? SearchNameToo(search, spec, name) : StartSearch(search, spec, name, recursive);
    KeepPassedOver(search);
    if (!matched) {
        // Nothing of it is gathered: its directory is let go already, or is the one of the
        // matches before it.
        const EntryKind kind = search.namedKind;
        if (!shared) gathered.searches.pop_back();
        if (kind == EntryKind::Missing) return false;
        if (recursive && kind == EntryKind::Directory) {
            GatherFolder(gathered, OpenNamedFolder(spec), spec, nullptr);
            return true;
        }
        // A name given exactly is worth a word on why nothing was done with it; it is not
        // "matched nothing".
        RewriteGathered(gathered, nullptr);
        g_run.filesFound = true;
        SkipFile(spec, NotRegularReason(kind));
        return true;
    }
    for (;;) {
        if (IsFoundFolder(search, name)) {
            // A folder a pattern matched is walked at its place among the matches.
            GatherFolder(gathered, OpenFoundFolder(search, name), prefix + name, &search);
        } else {
            if (!gathered.matches.empty() && !BatchHasRoom(gathered.matches.size(), gathered.searches.size()))
                RewriteGathered(gathered, &search);
            gathered.matches.push_back(FoundMatch{&search, name, prefix + name});
        }
        // Taken one at a time, keeping the directory held for the matches gathered.
        std::vector<std::string> next;
        TakeMoreMatches(search, 1, next);
        if (next.empty()) return true;
        name = next.front();
    }
}

}  // namespace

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

std::string SplitDirectoryPrefix(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
}

void ProcessFileSpecs(const std::vector<std::string>& specs) {
    Gathered gathered;
    for (const std::string& spec : specs) {
        if (GatherFileSpec(gathered, spec)) continue;
        // Its line at its turn, after the files before it.
        RewriteGathered(gathered, nullptr);
        NoteShortfall("no file matches \"" + spec + "\"");
    }
    RewriteGathered(gathered, nullptr);
    // A folder of links rewrites nothing: that is said, once, for the whole run.
    if (!g_passedOver.empty()) {
        ConsoleFlush();
        NoteWarning("left alone: " + PassedOverCounts());
    }
}

void RewriteGathered(Gathered& gathered, const DirectorySearch* keep) {
    if (g_run.options.dryRun) {
        for (const FoundMatch& match : gathered.matches) DryRunFile(*match.search, match.path, match.name);
    } else if (gathered.matches.size() == 1) {
        const FoundMatch& match = gathered.matches.front();
        ProcessFile(*match.search, match.path, match.name);
    } else if (!gathered.matches.empty()) {
        ProcessBatch(gathered.matches);
    }
    gathered.matches.clear();
    for (auto it = gathered.searches.begin(); it != gathered.searches.end();) {
        if (&*it == keep) {
            ++it;
            continue;
        }
        EndSearch(*it);
        it = gathered.searches.erase(it);
    }
}
