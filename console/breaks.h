// Breaks: Ctrl-C, Ctrl-\, SIGTERM and SIGHUP. The handler only counts; the program notices the
// count at its next console write or key read, or between blocks while a file is rewritten.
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
// Ends the run with "^C" and status 255 when a break is pending and breaks are not deferred.
void CheckForBreak();
// Waits until `fd` has something to read (or its end, or an error, for the read to find),
// ending the run as CheckForBreak does on a break that is pending or arrives meanwhile. The
// break signals are blocked but for the wait itself, so none can slip in between the check
// and the wait.
void WaitForInputOrBreak(int fd);
