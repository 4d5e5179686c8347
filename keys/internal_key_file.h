// The internal key file: exactly the 40960 bytes of the table set, nothing else.
#pragma once

#include <string>

enum class LoadResult { Loaded, CannotOpen, CannotRead };

// Opens the existing file for reading and writing (a missing, unreadable, read-only or
// special file gives CannotOpen, and nothing else changes), obtains g_run.tables, reads the
// first 40960 bytes (fewer, or a read failure: CannotRead) and closes the file (checked).
// The empty name reads standard input. A loaded file is protected from the data pass.
LoadResult LoadInternalKeys(const std::string& fileName);

// Ends the run after LoadInternalKeys gave CannotRead: the console line "<fileName> is not a
// valid internal key file name.", the reason on standard error and a failing status (no
// file specification is processed). Never returns.
[[noreturn]] void StopOnInvalidInternalKeyFile(const std::string& fileName);

// Creates or truncates the file (mode 0600), writes the 40960 bytes of g_run.tables,
// flushes them to the disk and closes it; every step is checked (a short write: code 101).
// The saved file is protected from the data pass. `fileName` must not be empty.
void SaveInternalKeys(const std::string& fileName);
