#include "platform/exit_hooks.h"

// The dialogue's terminal layer records the saved mode here; until it exists there is
// nothing to restore.
void RestoreTerminalOnExit() {}
