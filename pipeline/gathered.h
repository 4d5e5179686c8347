// The matches gathered for the next batch, of one or more file specs and folder walks, and
// the searches that hold their folders until they are rewritten.
#pragma once

#include <list>
#include <vector>

#include "files/search.h"
#include "pipeline/file_batch.h"

// A list, so that the matches' pointers to the searches stay valid while searches are added
// and others let go.
struct Gathered {
    std::list<DirectorySearch> searches;
    std::vector<FoundMatch> matches;
};

// Rewrites the gathered matches (one alone, as ProcessFile, several as a batch; in a dry
// run each as DryRunFile) and lets go of the folders of every search but `keep` (null: of
// all), whose search goes on.
void RewriteGathered(Gathered& gathered, const DirectorySearch* keep);
