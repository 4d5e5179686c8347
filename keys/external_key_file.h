// The external key file: an ASCII text of 16 key numbers and 16 vector numbers.
#pragma once

#include <string>

// Reads key and vector from the file named `keyFileName` (empty: standard input) into
// g_run.key and g_run.initVector, generates g_run.tables from the key, and saves them in
// `internalKeyFileName` unless that is exactly "NO". Ends the run itself on every failure:
// a file that cannot be opened or gives no whole key with its console line, the reason on
// standard error and a failing status; a malformed number or a failing read or save with
// the report. Returns only with all of it done.
void ReadExternalKeyFile(const std::string& keyFileName, const std::string& internalKeyFileName);
