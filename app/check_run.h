// --check FILESPEC...: what the ledger knows of each file the specs match, one line per file
// on standard output, and nothing written anywhere.
#pragma once

// Looks up every file that g_run.arguments (all file specs) match, in their order and within
// each in byte order of the names, and writes "<name>: " and one of "encrypted with these
// keys", "encrypted with other keys" (with keys given), "encrypted" (without), "decrypted"
// or "not known" on standard output. Keys are loaded only when given (--internal-key: its
// tables, with g_run.initVector, which the caller sets to the default vector, as a run that
// loads that file uses; else --key: the key
// file's key and vector, the tables generated and not saved); nothing is asked. No journal,
// no ledger write, no key file, no state folder is made. Lines about the keys and every
// failure go to standard error. Ends the process: status 0 when every file is known, 1
// otherwise (a spec that matches nothing, a file that cannot be read, a file not known).
[[noreturn]] void RunCheck();
