// TEMPORARY: stand-ins for the run-end reports until platform/errors.cpp exists. Weak, so
// the real definitions win wherever they are linked. Reaching one in a test is a failure.
#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"

__attribute__((weak)) void ReportRunError(int code, std::uint32_t where, std::string_view,
                                          int) {
    std::fprintf(stderr, "unexpected run-time error %03d at %08X\n", code, where);
    std::abort();
}

__attribute__((weak)) void ReportSystemError(int sysErrno, IoKind, std::uint32_t where,
                                             std::string_view) {
    std::fprintf(stderr, "unexpected system error %d at %08X\n", sysErrno, where);
    std::abort();
}
