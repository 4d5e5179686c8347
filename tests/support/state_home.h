// The state folder (XDG_STATE_HOME) that each program a test starts gets, so that no test
// ever reads or writes a run journal in the real home, and tests run in parallel.
#pragma once

#include <string>

// The value for the next child: the folder set with SetTestStateHome, else a fresh empty
// folder of its own under a temporary folder of this test process (removed at its exit).
std::string ChildStateHome();

// Every child started from now on gets `path` (tests of the run journal, which run the
// program again over what an earlier run left). Empty: a fresh folder for each child again.
void SetTestStateHome(const std::string& path);

// True for the names of the ledger's files in the state folder (the ledger and its secret),
// which sit beside the run journals.
bool IsLedgerFile(const std::string& name);
