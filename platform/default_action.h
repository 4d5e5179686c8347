// A signal's default action, taken now: the end of a process broken by it, or the stop of
// one suspended from outside, after the program's own handling.
#pragma once

// Restores the default disposition of `sig` and delivers it to this thread now: raised while
// held back, so that it is pending, then let through, so that its default action (ending or
// stopping the process) happens before the call returns (every other thread holds it back).
// Returns once the process goes on (after a stop, or where the default does nothing). Safe
// in a signal handler.
void TakeDefaultAction(int sig);
