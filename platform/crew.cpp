/*
 * Hands out the items of one job at a time through two counters under one lock: `next` gives each
 * taker its own index and `done` counts completions. The poster calls PostCrewJob, may take items
 * itself with TakeCrewItem, and ends in WaitCrewJob; crew threads sleep in WaitCrewItem. Whoever
 * took an item reports it with CrewItemDone.
 */
#include "platform/crew.h"

#include <algorithm>

namespace {

constexpr std::size_t kMostThreads = 64;

}  // namespace

unsigned GrowCrew(Crew& crew, unsigned count, void* (*entry)(void*), void* arg) {
    // Room for all at once: a running thread's handle must not move.
    if (crew.threads.capacity() < kMostThreads) crew.threads.reserve(kMostThreads);
    while (crew.threads.size() < std::min<std::size_t>(count, kMostThreads)) {
        crew.threads.emplace_back();
        if (!StartSmallThread(crew.threads.back(), entry, arg)) {
            // The entry made for the failed start is dropped, so the size counts only started
            // threads.
            crew.threads.pop_back();
            break;
        }
    }
    return static_cast<unsigned>(crew.threads.size());
}

void PostCrewJob(Crew& crew, void* job, std::size_t items) {
    pthread_mutex_lock(&crew.lock);
    crew.job = job;
    crew.items = items;
    crew.next = 0;
    crew.done = 0;
    pthread_cond_broadcast(&crew.posted);
    pthread_mutex_unlock(&crew.lock);
}

void WaitCrewItem(Crew& crew, void*& job, std::size_t& item) {
    pthread_mutex_lock(&crew.lock);
    while (crew.next >= crew.items) pthread_cond_wait(&crew.posted, &crew.lock);
    job = crew.job;
    // With 3 items the takers get 0, 1 and 2; at `next` == 3 crew threads wait for another post.
    item = crew.next++;
    pthread_mutex_unlock(&crew.lock);
}

bool TakeCrewItem(Crew& crew, std::size_t& item) {
    pthread_mutex_lock(&crew.lock);
    const bool left = crew.next < crew.items;
    if (left) item = crew.next++;
    pthread_mutex_unlock(&crew.lock);
    return left;
}

void CrewItemDone(Crew& crew) {
    pthread_mutex_lock(&crew.lock);
    if (++crew.done == crew.items) pthread_cond_broadcast(&crew.finished);
    pthread_mutex_unlock(&crew.lock);
}

void WaitCrewJob(Crew& crew) {
    pthread_mutex_lock(&crew.lock);
    while (crew.done < crew.items) pthread_cond_wait(&crew.finished, &crew.lock);
    pthread_mutex_unlock(&crew.lock);
}
