// The fuzz targets read memory only, so nothing may end the run: reaching either report
// is a finding, and trapping makes libFuzzer keep the input.
#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "platform/errors.h"
#include "platform/signals.h"

void ReportRunError(int, std::uint32_t, std::string_view, int) { __builtin_trap(); }

void ReportSystemError(int, IoKind, std::uint32_t, std::string_view) { __builtin_trap(); }

void EndRunByBreak() { __builtin_trap(); }

// Memory streams never wait, so there is no break to notice and no console to show.
void CheckForBreak() {}

bool WaitForInputOrBreak(int) { return false; }

void ConsoleFlush() {}
