/*
 * Ends the run on a pending break, polled before each raw console write.
 */
#include "console/breaks.h"

#include "console/run_end.h"

void CheckForBreak() {
    if (BreakPending()) EndRunByBreak();
}
