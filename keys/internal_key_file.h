// The internal key file: exactly the 40960 bytes of the table set, nothing else.
#pragma once

#include <string>

enum class LoadResult { Loaded, CannotOpen, CannotRead };

// Opens the existing file for reading and writing (a missing, unreadable, read-only or
// special file gives CannotOpen, and nothing else changes; `openError`, when given, then
// receives the errno), obtains g_run.tables, reads the first 40960 bytes (fewer, or a read
// failure: CannotRead) and closes the file (checked). The empty name reads standard input.
// A loaded file is protected from the data pass.
LoadResult LoadInternalKeys(const std::string& fileName, int* openError = nullptr);

// Reads the tables of the internal key file `fileName` into g_run.tables (obtained) for a run
// that writes nothing: the file is opened for reading only (a read-only file is fine; only a
// regular file), and nothing about it changes. Returns 0, or the errno (EIO: fewer than
// 40960 bytes), the tables then not to be used.
int ReadInternalKeysOnly(const std::string& fileName);

// Ends the run after LoadInternalKeys gave CannotRead: the console line "<fileName> is not a
// valid internal key file name.", the reason on standard error and a failing status (no
// file specification is processed). Never returns.
[[noreturn]] void StopOnInvalidInternalKeyFile(const std::string& fileName);

// Whether SaveInternalKeys may put its file in place of one that stands at the name.
enum class SaveRule { NewFileOnly, MayReplace };

// Saves the 40960 bytes of g_run.tables whole or not at all: they are written to a
// temporary file beside the target (mode 0600), flushed to the disk and renamed to
// `fileName`, so that a failure leaves no partial file and whatever stood at the name as it
// was. With NewFileOnly an existing name is never replaced (code 5); with MayReplace an
// existing regular file is, unless it is read-only or holds a key of this run (code 5). The
// empty name is standard output, written directly. Every step is checked: creating at
// place kInternalKeyCreate, writing at kInternalKeyWrite (a short write: code 101),
// flushing and renaming at kInternalKeyFlush. The saved file is protected from the data
// pass. A dry run (g_run.options.dryRun) makes the checks that write nothing and says in a
// console line what would be saved, creating and writing nothing.
void SaveInternalKeys(const std::string& fileName, SaveRule rule);

// The command line creates an internal key file only where nothing stands at the name:
// when `name` could not be opened (`openError`) but exists in any form (a read-only or
// unreadable file, a directory, a link that leads nowhere, standard input for the empty
// name), the run ends with the report at kInternalKeyCreate, code and reason from
// `openError` (code 5, "File exists", when the open found no file). Returns otherwise.
void RefuseTakenInternalKeyName(const std::string& name, int openError);
