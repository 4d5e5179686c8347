// Whether a file found by a directory search changed since the run read it: edited, grown,
// emptied or replaced at its name by another file (a save by rename), so that a file held
// in memory is not written back over what another program put there meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "files/files.h"
#include "files/search.h"

// What an open file looked like when it was read: its length and its change time, which
// every write, truncation and change of its attributes moves on.
struct FileMark {
    std::uint64_t size = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
};

// Takes the mark of the open file (one fstat). Returns 0 or the errno.
int MarkOpenFile(const OpenFile& file, FileMark& mark);

enum class FileChange {
    None,      // the same file at its name, with the mark's length and change time
    Edited,    // the same file at its name, written to (or its length, or attributes, changed)
    Replaced,  // another entry at its name, or none: the open file is no longer the one named
};

// How the open `file`, a match `name` of `search` (whose directory is still held), stands
// against `mark`: its name looked up in the held directory without following a link (one
// fstatat) and the open file looked at (one fstat). A lookup that fails counts as Replaced,
// a failing fstat as Edited: either way the file is not taken for unchanged.
FileChange FoundFileChange(const DirectorySearch& search, const std::string& name, const OpenFile& file,
                           const FileMark& mark);
