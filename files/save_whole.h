// Saving a file whole or not at all, by rename: the new content goes to a temporary file
// beside the target (in the same folder), is written whole and flushed there, and the
// temporary is then renamed over the target's name in one step; last the folder is flushed,
// so that the new name survives a crash. A failure before the rename leaves whatever stood
// at the name as it was. The steps below are taken in that order; the key file save
// (key_file_save.h) and the journal's replacement (journal/store.h) each take the ones that
// fit how they make and name their temporary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/files.h"

// Creates the temporary beside `target` (a path): mode 0600, exclusive, write-only,
// close-on-exec, never through a link, named ".<name>.XXXXXXXXXX" with ten random letters
// and digits (a long name cut to 200 bytes, so that the temporary's name stays within what
// every file system takes). Sets `file` and `temporary` (its path). A missing folder gives
// ENOTDIR. Returns 0 or the errno; on failure nothing is left behind.
int CreateTemporaryBeside(const std::string& target, OpenFile& file, std::string& temporary);

// Writes the temporary's whole content: `size` bytes at its start and zeros after them up
// to `length` bytes (at least `size`), then flushes its data. Returns 0 or the errno.
int WriteWhole(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t length);

// Puts the closed temporary at `target` (rename). Without `mayReplace` nothing that stands
// there is replaced (EEXIST): where the file system cannot rename that way, a hard link does
// the same. Returns 0 or the errno (the temporary is still there then).
int PutTemporaryAt(const std::string& temporary, const std::string& target, bool mayReplace);

// Renames `from` over `to`, both in the open folder `folderFd`. Returns 0 or the errno.
int RenameOverInFolder(int folderFd, const std::string& from, const std::string& to);

// Flushes the open folder's entries (fsync), so that a name made, renamed or removed in it
// survives a crash. Returns 0 or the errno.
int FlushFolder(int folderFd);

// FlushFolder for the folder that holds the path `name`, opened for the flush and closed.
int FlushFolderOf(const std::string& name);
