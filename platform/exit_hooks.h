// Undo what the run changed outside the process, on every way out.
#pragma once

// Puts the terminal back into the mode it had before the dialogue changed it. Safe to call
// at any time, more than once, and when the terminal was never touched.
void RestoreTerminalOnExit();

// Drops the keys typed ahead on the terminal, when there is one (a break discards them).
void DiscardKeysOnBreak();
