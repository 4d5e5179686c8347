// The length of an open file, for the progress shown while it is rewritten.
#pragma once

#include <cstdint>

#include "files/files.h"

// The file's length in bytes now, or -1 when the system cannot tell (not a failure: the
// length only decides how much progress is shown).
std::int64_t OpenFileLength(const OpenFile& file);
