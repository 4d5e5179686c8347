// Rewriting in place every file that a file specification matches.
#pragma once

#include <string>

// The directory part of `spec`: everything up to and including its last "/" (empty when it
// has none), exactly as typed.
std::string SplitDirectoryPrefix(const std::string& spec);

// Searches for `spec` and rewrites each match, in byte order of the names, with ProcessFile.
// A specification that matches nothing writes nothing. Sets g_run.filesFound. Returns true
// when the specification matched at least one file.
bool ProcessFileSpec(const std::string& spec);

// Rewrites one file in place through cipher feedback from g_run.initVector, announcing it
// and showing the running count. Read and written in large chunks at the same offsets,
// giving exactly the bytes of the block-by-block loop. Every file operation is checked;
// the blocks written before a failure stay rewritten and the rest keeps its old bytes.
// Breaks: the first lets the file finish; a second stops at the next block boundary with
// the count row exact. A key file of the run is skipped with a line saying so.
void ProcessFile(const std::string& path);
