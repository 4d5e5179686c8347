// Notes for the run that loads an internal key file while an external key file is named
// beside it: the keys come from the internal key file, which holds no vector, so the run
// uses them and the default vector whatever the external key file holds, and says so
// where that is not what the external key file would give.
#pragma once

#include <string>

#include "cipher/types.h"

// Reads the external key file `keyFileName` (a regular file, of which the first
// kKeyTextLimit bytes count; a FIFO or pipe, read to its end as the key file's reading
// does; never standard input, the empty name) with the external key file's own rules, and
// writes a warning on standard error (NoteWarning) that names the keys the run uses when
// the file cannot be opened (a missing one included, with the system's reason), when a
// pipe gives more than kKeyTextLimit bytes, when it holds no whole key, or when its key
// gives other tables than g_run.tables, loaded from `internalKeyFileName` (the tables of
// its key are generated into a secret buffer and wiped at once); and a line of its own
// when its vector differs from `inForce`. Nothing else: no message goes to the console,
// what was read is wiped, the settings are not changed and the status stays. A break while
// a pipe is waited for, or a failing read, ends the run as the key file's reading does.
void WarnOfKeyFileBeside(const std::string& keyFileName, const std::string& internalKeyFileName,
                         const InitVector& inForce);
