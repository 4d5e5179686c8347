// One file rewritten alone, pass by pass: encrypted chunk by chunk here, decrypted in steps
// on the crew (pipeline/decrypt_pass.h), after what an interrupted run left of it.
#pragma once

#include <string>

#include "files/files.h"
#include "files/search.h"

// Rewrites one file in place through cipher feedback from g_run.initVector, announcing it
// as `path` and showing the running count. `name` is a match of `search`, opened relative
// to the directory the search holds. Read and written in large chunks at the same
// offsets, giving exactly the bytes of the block-by-block loop. Every file operation is
// checked; the blocks written before a failure stay rewritten and the rest keeps its old
// bytes, and the count shown is exactly the rewritten front of the file. Breaks: Ctrl-C
// lets the file finish; a second break, or a signal that asks to end now (SIGTERM, SIGHUP:
// BreakStopsFile), stops it at the next block boundary with the count row exact.
// Skipped with a line saying so, leaving the run short of its request: a key file of the
// run, the file the run's standard output or standard error writes to, and a file another
// program holds a lock on (each file is locked while it is rewritten). The file's space is
// reserved before its first byte changes; when that fails the file stays as it was and the
// run ends with the report.
void ProcessFile(const DirectorySearch& search, const std::string& path, const std::string& name);

// ProcessFile's work once `file` is open, checked and locked, for `path`: the file is taken
// over (`file` is left holding none) and closed when its passes are done.
void RewriteOpenFile(OpenFile& file, const std::string& path);

// Registers the feedback of the file in hand of the files rewritten alone as key material
// (RegisterSecretOrFail), so that every end of the run wipes it. Once, at the run's start.
void RegisterFileInHand();
