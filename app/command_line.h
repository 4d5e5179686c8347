// Command-line mode: keys and files from the arguments, no questions.
#pragma once

#include <string>

// Fills g_run from the arguments: argument 2 the internal key file ("NO" in any case for
// none; any other name kept exactly as typed), argument 1 the external key file (read when
// the internal one is NO or cannot be opened), argument 3 the direction (first character D
// or d decrypts, E or e encrypts), arguments 4 and later the file specifications, every one
// of them. Any other direction, or a file spec longer than the system's path limit,
// ends the run before anything is read or written (the direction with a failing status, a
// reason and the usage text on standard error). Stops the run itself on the key files'
// errors.
void RunCommandLine();

// True when `name` is NO in any mixture of cases.
bool IsNoName(const std::string& name);
