/*
 * Forwards to the terminal module, discarding input only when a terminal descriptor exists.
 */
#include "platform/exit_hooks.h"

#include "platform/terminal.h"

void RestoreTerminalOnExit() { RestoreTerminalMode(); }

void DiscardKeysOnBreak() {
    if (TerminalFd() >= 0) DiscardTerminalInput();
}
