// Rewriting in place every file that a file specification matches.
#pragma once

#include <string>

// The directory part of `spec`: everything up to and including its last "/" (empty when it
// has none), exactly as typed.
std::string SplitDirectoryPrefix(const std::string& spec);

// Searches for `spec` and rewrites each match, in byte order of the names, with ProcessFile
// (pipeline/file_alone.h), small ones several at a time (ProcessBatch, pipeline/file_batch.h).
// A file spec that matches nothing writes nothing, unless it names exactly (StartSearch:
// without wildcards, or with them when an entry has that very name) something that is not
// a regular file (a link, a directory, a device, a FIFO, a socket): that is skipped with a
// line saying what it is. Sets g_run.filesFound. Returns true when the file spec matched
// at least one file or named such an entry.
bool ProcessFileSpec(const std::string& spec);
