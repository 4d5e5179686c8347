// The external key file: an ASCII text of 16 key numbers and 16 vector numbers.
#pragma once

#include <string>

#include "keys/internal_key_file.h"

// Reads key and vector from the file named `keyFileName` (empty: standard input) into
// g_run.key and g_run.initVector, generates g_run.tables from the key (after the run
// note "Generating internal keys."), and saves them in
// `internalKeyFileName` unless that is exactly "NO" (under `rule`: SaveInternalKeys); a
// saved file holds no vector, so a vector other than the default is then warned of on
// standard error (decrypting needs the key file again). Only a regular file, a FIFO or a
// pipe is read (or standard input, whatever it is), and only its first kKeyTextLimit
// bytes; a FIFO or pipe is read to its end first, waiting for its writer (a break ends the
// wait), and one that gives more than kKeyTextLimit bytes is refused as a file that cannot
// be opened is. A file that group or others may read or write is read all the same, after
// a warning on standard error. Each vector component the file gives no number for is
// announced on the console with the value it takes. Ends the run itself on every failure:
// a file that cannot be opened or gives no whole key with its console line, the reason on
// standard error and a failing status; a malformed number or a failing read or save with
// the report. Returns only with all of it done.
void ReadExternalKeyFile(const std::string& keyFileName, const std::string& internalKeyFileName,
                         SaveRule rule = SaveRule::NewFileOnly);
