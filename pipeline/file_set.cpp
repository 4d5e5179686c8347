#include "pipeline/file_set.h"

#include <string>
#include <vector>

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

}  // namespace

std::string SplitDirectoryPrefix(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
}

bool ProcessFileSpec(const std::string& spec) {
    g_run.currentSpec = spec;
    if (spec.empty()) return false;  // an empty file spec names no file
    g_run.directoryPrefix = SplitDirectoryPrefix(g_run.currentSpec);
    std::string name;
    bool found = StartSearch(g_run.search, g_run.currentSpec, name);
    // A named entry that is skipped has its own reason; it is not "matched nothing".
    bool matched = found;
    if (!found && g_run.search.namedKind != EntryKind::Missing) {
        // A name given exactly is worth a word on why nothing was done with it.
        g_run.filesFound = true;
        matched = true;
        SkipFile(g_run.currentSpec, NotRegularReason(g_run.search.namedKind));
    }
    while (found) {
        // Small files go in batches, each match at its turn all the same.
        std::vector<std::string> names{name};
        TakeMoreMatches(g_run.search, NextBatchSize() - 1, names);
        if (names.size() == 1) {
            ProcessFile(g_run.directoryPrefix + name, name);
        } else {
            ProcessBatch(names);
        }
        found = ContinueSearch(g_run.search, name);
    }
    return matched;
}
