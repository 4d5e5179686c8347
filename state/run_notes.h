// The console lines and rows that only tell how a run goes, as against what it could not do:
// the internal key file it loaded, the table generation, each file it takes and its count,
// the passes the journal resumes. A quiet run (-q) leaves these out; skips, errors, the
// run-time error report and the run's last line ("Done.", or what ends it) are written by
// their own code, whatever the options.
#pragma once

#include <string_view>

// True unless the run is quiet (g_run.options.quiet). Every such line and row asks this.
bool RunNotesShown();

// ConsoleWriteLine(line) where RunNotesShown(); nothing otherwise.
void WriteRunNote(std::string_view line);
