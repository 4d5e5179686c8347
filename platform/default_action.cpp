/*
 * Installs SIG_DFL before the kill, and leaves both that disposition and the unblocked signal
 * behind when it returns.
 */
#include "platform/default_action.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

void TakeDefaultAction(int sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::kill(::getpid(), sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}
