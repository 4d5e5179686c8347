// What the process puts right before it does anything else: its standard descriptors, core
// dumps, and the signals that would end a run silently in the middle of a file.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened
// later takes one of their numbers (a data file on descriptor 1 would receive the console,
// one on 2 the error lines). Turns core dumps off, both by the limit and by the process's
// dumpable flag: a core would hold the key tables. Ignores SIGXFSZ, so that a file-size
// limit makes a write fail (EFBIG, reported like a full disk) instead of killing the run,
// and SIGPIPE, so that a closed pipe on the console is a failed write that is reported.
// Must be called first in main, before anything is opened. A failure ends the run with the
// report (places 0006:0003 and 0006:0004).
void HardenProcess();
