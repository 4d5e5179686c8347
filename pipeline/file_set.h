// Rewriting in place every file that the run's file specifications match.
#pragma once

#include <string>
#include <vector>

#include "files/search.h"

// The directory part of `spec`: everything up to and including its last "/" (empty when it
// has none), exactly as typed.
std::string SplitDirectoryPrefix(const std::string& spec);

// What a skip line says of an entry named exactly that is not a regular file ("it is a
// directory", ...).
const char* NotRegularReason(EntryKind kind);

// Searches for each of `specs` in turn and rewrites each match, in the order of the file
// specs and within each in byte order of the names, with ProcessFile (pipeline/file_alone.h),
// small ones several at a time (ProcessBatch, pipeline/file_batch.h), the matches of several
// file specs in one batch too; everything shown as when each file spec is taken alone, one
// after another. A file spec that matches nothing falls short of the run (NoteShortfall:
// no file matches it) at its turn, unless it names exactly (StartSearch: without wildcards,
// or with them when an entry has that very name) something that is not a regular file (a
// link, a directory, a device, a FIFO, a socket): that is skipped with a line saying what
// it is. An empty file spec matches nothing. Sets g_run.filesFound once any file or named
// entry was met. Where patterns matched entries that are no regular files (links, devices,
// FIFOs, sockets; not directories), which are left alone, one warning on standard error at
// the end counts each kind ("left alone: 3 symbolic links, 1 FIFO"), every entry once; the
// status stays.
void ProcessFileSpecs(const std::vector<std::string>& specs);
