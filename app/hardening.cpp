/*
 * Prepares the process in a fixed order: the standard descriptors are filled first, because any
 * later open could take their numbers, then core dumps go off, then two signals are ignored. The
 * first two steps end the run on failure.
 */
#include "app/hardening.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/run_end.h"
#include "platform/errors.h"
#include "platform/place_codes.h"

namespace {

void OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means closed; a descriptor that is open stays as it was given.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Every lower number is open by now, so the lowest free one that open takes is `fd`.
        int opened;
        do {
            opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) ReportSystemError(errno, IoKind::Other, place::kStandardDescriptors, "/dev/null");
    }
}

void TurnCoreDumpsOff() {
    const rlimit none{0, 0};
    // The || stops at the first failing call, so errno still belongs to that call when it is
    // reported.
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) != 0)
        ReportSystemError(errno, IoKind::Other, place::kCoreDumpsOff, "core dumps");
}

}  // namespace

void HardenProcess() {
    OpenClosedStandardDescriptors();
    TurnCoreDumpsOff();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
}
