/*
 * Gates console lines on the quiet option, read afresh at each call.
 */
#include "state/run_notes.h"

#include "console/console.h"
#include "state/settings.h"

bool RunNotesShown() { return !g_run.options.quiet; }

void WriteRunNote(std::string_view line) {
    if (RunNotesShown()) ConsoleWriteLine(line);
}
