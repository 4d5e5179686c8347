// Saving a key file whole or not at all: the bytes go to a fresh temporary file beside the
// target, which is flushed and then renamed over the target's name in one step, so that a
// failure at any point (a full disk, a file size limit, a failing flush) leaves whatever
// stood at the name before untouched and no partial key file behind.
#pragma once

#include <string>

#include "files/files.h"

struct KeyFileSave {
    OpenFile file;            // the temporary, written through WriteAt; standard output for ""
    std::string target;       // the name the saved bytes get (a link to a file: that file)
    std::string temporary;    // the temporary's path while it exists, else empty
    bool mayReplace = false;  // an existing file at `target` may be replaced
};

// What stands at a name now, links followed (an existing name whose link leads nowhere
// counts as existing but not regular). The empty name is standard input.
struct NameInfo {
    bool exists = false;
    bool regular = false;
    bool ownerMayWrite = false;  // the owner's write bit: without it the file is read-only
    dev_t device = 0;
    ino_t inode = 0;
};
NameInfo LookAtName(const std::string& name);

// Starts saving under `name`. Refuses, before anything is created, an existing name that is
// not a regular file (a directory: EISDIR, else EACCES), a read-only one (EACCES) and, when
// `mayReplace` is false, any existing name at all (EEXIST). Otherwise creates the temporary
// in the target's directory (CreateTemporaryBeside). The empty name stands for standard
// output, written directly (nothing can be renamed there). Returns 0 or the errno; on
// failure nothing is left behind.
int BeginKeyFileSave(const std::string& name, bool mayReplace, KeyFileSave& save);

// Flushes the temporary to the disk, closes it, renames it to the target (without
// replacing an existing file unless `mayReplace`: EEXIST) and flushes the directory, so
// that the new name survives a crash. Returns 0 or the errno of the first failure; on a
// failure before the rename the temporary is removed and the target is as it was. For
// standard output: flushes where the stream allows it and leaves it open.
int CommitKeyFileSave(KeyFileSave& save);

// Closes and removes the temporary of a save that failed; the target stays as it was.
// Safe to call more than once and after a commit.
void AbandonKeyFileSave(KeyFileSave& save);
