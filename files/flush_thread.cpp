/*
 * Runs FlushDescriptor for one descriptor at a time on a helper thread; a mutex and one condition
 * variable carry both the request and its result. StartThreadFlush stores the descriptor and wakes
 * RunFlushes, which flushes it, sets fd back to -1 and publishes the errno with ended.
 * ThreadFlushEnded polls that state, while WaitThreadFlush sleeps until it is set.
 */
#include "files/flush_thread.h"

#include "files/flush.h"

namespace {

void* RunFlushes(void* arg) {
    FlushThread& flush = *static_cast<FlushThread*>(arg);
    pthread_mutex_lock(&flush.lock);
    for (;;) {
        while (flush.fd < 0) pthread_cond_wait(&flush.changed, &flush.lock);
        const int fd = flush.fd;
        // The lock is let go during the flush, so that ThreadFlushEnded can answer without waiting
        // for the disk.
        pthread_mutex_unlock(&flush.lock);
        const int result = FlushDescriptor(fd, FlushScope::Data);
        pthread_mutex_lock(&flush.lock);
        flush.fd = -1;
        flush.result = result;
        flush.ended = true;
        pthread_cond_broadcast(&flush.changed);
    }
}

}  // namespace

bool StartThreadFlush(FlushThread& flush, int fd) {
    if (flush.unavailable) return false;
    if (!flush.thread.running && !StartSmallThread(flush.thread, RunFlushes, &flush)) {
        flush.unavailable = true;
        return false;
    }
    pthread_mutex_lock(&flush.lock);
    flush.fd = fd;
    // Cleared in the same locked step that sets fd, so a wait right after the start cannot return
    // the previous flush's result.
    flush.ended = false;
    flush.result = 0;
    pthread_cond_broadcast(&flush.changed);
    pthread_mutex_unlock(&flush.lock);
    return true;
}

bool ThreadFlushEnded(FlushThread& flush, int& result) {
    pthread_mutex_lock(&flush.lock);
    const bool ended = flush.ended;
    result = flush.result;
    pthread_mutex_unlock(&flush.lock);
    return ended;
}

int WaitThreadFlush(FlushThread& flush) {
    pthread_mutex_lock(&flush.lock);
    while (!flush.ended) pthread_cond_wait(&flush.changed, &flush.lock);
    const int result = flush.result;
    pthread_mutex_unlock(&flush.lock);
    return result;
}
