// Breaks: the signals that end a process unless it handles them, as the process sees them.
// Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) are breaks that let the file in hand finish; SIGTERM,
// SIGHUP and every other signal that would end the process (SIGXCPU, SIGPWR, SIGUSR1, ...)
// ask the run to end now, and stop the file in hand at its next block boundary. The handler
// only counts; the program notices the count at its next console write or key read, or
// between blocks while a file is rewritten (console/breaks.h ends the run then). Nothing here
// ends it but EndProcessBySignal.
#pragma once

#include <csignal>

// Installs the handlers (without SA_RESTART, so a blocked read returns and notices). A break
// signal that is ignored when this is called (nohup, a job started with it ignored) keeps
// being ignored.
void InstallBreakHandlers();
// Restores the default dispositions of the handlers installed.
void RemoveBreakHandlers();
// Adds every break signal to `set`: those held back around a wait, so that a break arriving
// between the check of the count and the wait still ends the wait.
void AddBreakSignals(sigset_t& set);
// How many breaks have arrived so far.
int BreakCount();
// True when the file in hand is to stop at its next block boundary: a second break, or one
// signal that asks the run to end now (SIGTERM, SIGHUP, ...).
bool BreakStopsFile();
// The signal the run is to end by once it has ended in order (EndProcessBySignal): the first
// that asked to end now, else the first break; 0 while no break has arrived.
int BreakSignal();
// While deferred, console writes do not end the run on a pending break; the file loop decides
// (a break of the first kind lets the file finish, BreakStopsFile stops it at the next block
// boundary).
void SetBreaksDeferred(bool deferred);
bool BreaksDeferred();
// True when a break has arrived and breaks are not deferred: the run is to end with "^C".
bool BreakPending();
// Waits until `fd` has something to read (or its end, or an error, for the read to find) and
// returns false; returns true instead, at once, when a break is pending (BreakPending) or
// arrives meanwhile. The break signals are blocked but for the wait itself, so none can slip
// in between the check and the wait.
bool WaitForInputOrBreak(int fd);
// Holds every break signal back from now on: the end of the run is under way, and a further
// signal must neither run the handler nor end the process half way through it.
void HoldBreakSignals();
// Ends the process by `sig`, as the shell that started it expects of a program broken by it
// (status 128 + sig, and a loop over several runs stops): its default disposition restored,
// it is let through and raised. Falls back to exit status 128 + sig should the signal not
// end the process. Core dumps are off from the start, so SIGQUIT leaves none. Never returns.
[[noreturn]] void EndProcessBySignal(int sig);
