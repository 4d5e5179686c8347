#include "platform/threads.h"

#include <csignal>
#include <cstddef>
#include <initializer_list>

namespace {

// Ample for a range's few hundred bytes of locals, also under the sanitizers; sixteen of
// them stay well inside the C library's cache of stacks for reuse.
constexpr std::size_t kStackBytes = std::size_t{512} << 10;

}  // namespace

bool StartSmallThread(SmallThread& thread, void* (*entry)(void*), void* arg) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // The new thread starts with every signal blocked that comes from outside (it inherits
    // the mask it is created under), so that breaks always reach the thread that runs the
    // program and are seen there at once, never by a worker that is about to end. The
    // signals of a fault in the thread itself stay open, so that such a fault is reported
    // as usual.
    sigset_t outside, previous;
    sigfillset(&outside);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&outside, fault);
    pthread_sigmask(SIG_SETMASK, &outside, &previous);
    const bool started = pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                         pthread_create(&thread.handle, &attributes, entry, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    thread.running = started;
    return started;
}

void JoinSmallThread(SmallThread& thread) {
    if (!thread.running) return;
    pthread_join(thread.handle, nullptr);
    thread.running = false;
}
