// Breaks: Ctrl-C, Ctrl-\, SIGTERM and SIGHUP, as the process sees them. The handler only
// counts; the program notices the count at its next console write or key read, or between
// blocks while a file is rewritten (console/breaks.h ends the run then). Nothing here ends it.
#pragma once

// Installs the handlers (without SA_RESTART, so a blocked read returns and notices). A break
// signal that is ignored when this is called (nohup, a job started with it ignored) keeps
// being ignored.
void InstallBreakHandlers();
// Restores the default dispositions of the handlers installed.
void RemoveBreakHandlers();
// How many breaks have arrived so far.
int BreakCount();
// While deferred, console writes do not end the run on a pending break; the file loop decides
// (the first break lets the file finish, a second stops at the next block boundary).
void SetBreaksDeferred(bool deferred);
bool BreaksDeferred();
// True when a break has arrived and breaks are not deferred: the run is to end with "^C".
bool BreakPending();
// Waits until `fd` has something to read (or its end, or an error, for the read to find) and
// returns false; returns true instead, at once, when a break is pending (BreakPending) or
// arrives meanwhile. The break signals are blocked but for the wait itself, so none can slip
// in between the check and the wait.
bool WaitForInputOrBreak(int fd);
