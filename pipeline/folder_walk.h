// --recursive: the files of a named folder gathered into the batches as the matches of a
// file spec are, in the order of the walk (files/walk.h).
#pragma once

#include <string>

#include "files/search.h"
#include "pipeline/gathered.h"

// Walks the folder `fd` (open for listing and taken over; when negative, the -errno of its
// opening) shown as `path`, gathering its regular files as matches shown as the path and
// the names below it, rewriting what was gathered whenever the batch is full; `keep` is
// the search of the file spec that matched the folder (null for one named exactly), which
// stays held. A file that walks of this run reached once already, under this name or
// another (a hard link), is not taken again: a line names the first name. Symbolic links,
// devices, FIFOs and sockets are passed over, as a wildcard passes them over. Not entered,
// each with its line at its turn (after the files gathered before it): the program's state
// folder (skipped, the run falls short), a folder where another file system is mounted (a
// warning on standard error, as find -xdev leaves it), a folder that cannot be opened or
// listed or that was replaced meanwhile (skipped, the run falls short). The key files of
// the run and its own output are skipped at their turn as ProcessFile skips them.
void GatherFolder(Gathered& gathered, int fd, const std::string& path, const DirectorySearch* keep);
