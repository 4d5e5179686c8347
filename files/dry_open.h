// A dry run's look at a data file: opened for reading only, with every check that opening
// and locking it for its pass would make, so that the dry run says what the real one would.
#pragma once

#include <string>

#include "files/files.h"

// OpenDataFileAt for a dry run: the same refusals (a link, a device, a FIFO, a directory, a
// file its owner may not write, a file this process may not open for writing: the errno
// that opening it for writing would give), but the file is opened for reading only.
// Returns 0 or the errno.
int OpenDataFileReadOnlyAt(int directoryFd, const std::string& path, OpenFile& file);

// Whether LockDataFile could lock the open data file now, taking no lock that stays: 0
// when it could, EWOULDBLOCK when another open file holds a flock or a record lock on it,
// or the errno of another failure. Works on a file open for reading only.
int ProbeDataFileLock(const OpenFile& file);
