// Breaks noticed: where the program looks at the count of breaks (platform/signals.h, whose
// count and deferring come with this header) and ends the run on one.
#pragma once

#include "platform/signals.h"

// Ends the run with "^C" and by the break's signal (EndRunByBreak) when a break is pending
// and breaks are not deferred (BreakPending); otherwise does nothing.
void CheckForBreak();
