// A note for the run that loads an internal key file while an external key file is named
// beside it: the tables come from the internal key file, which holds no vector, so the run
// uses the default vector even when the external key file lists another.
#pragma once

#include <string>

#include "cipher/types.h"

// Reads the external key file `keyFileName` (only a regular file the run can open; never
// standard input, never more than kKeyTextLimit bytes), takes its numbers with the external
// key file's own rules (missing vector numbers take the last number read) and, when its
// 32 numbers are all in range and its vector differs from `inForce`, writes a warning on
// standard error that this run uses `inForce` instead. Nothing else: no table is made, no
// message goes to the console, what was read is wiped, and a file that is missing,
// unreadable, short or malformed gives no warning and never ends the run.
void WarnIfKeyFileVectorIsUnused(const std::string& keyFileName, const InitVector& inForce);
