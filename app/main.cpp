#include <new>

#include "app/hardening.h"
#include "app/program.h"
#include "console/run_end.h"
#include "platform/place_codes.h"

// Whatever escapes the run still ends it through the report, which restores the terminal
// and wipes the keys on the way out.
int main(int argc, char** argv) {
    try {
        HardenProcess();  // before anything is opened: the standard descriptors, no core dumps
        return RunProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        ReportRunError(203, place::kMemory);
    } catch (...) {
        ReportRunError(162, place::kUnexpected);
    }
}
