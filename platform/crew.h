// A crew of worker threads kept for the rest of the process, taking the items of one job
// after another: starting a thread for each piece of work costs more than the piece when
// pieces are a few hundred microseconds long (docs/performance.md, "Decrypting one file").
// A job is a count of items and a pointer the crew's threads hand to their work; each item
// is taken exactly once, by a crew thread or by the thread that posted the job.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <vector>

#include "platform/threads.h"

struct Crew {
    std::vector<SmallThread> threads;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t posted = PTHREAD_COND_INITIALIZER;
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;
    // Under `lock`: the job in hand.
    void* job = nullptr;
    std::size_t items = 0;
    std::size_t next = 0;  // items taken
    std::size_t done = 0;  // items done
};

// Starts threads running entry(arg) until the crew holds `count` (they never end); returns
// how many it holds, fewer when the system gives no more (or past 64). The entry loops on
// WaitCrewItem.
unsigned GrowCrew(Crew& crew, unsigned count, void* (*entry)(void*), void* arg);

// Posts a job of `items` items handing `job` to its work. The job before it must be done
// (WaitCrewJob).
void PostCrewJob(Crew& crew, void* job, std::size_t items);

// For a crew thread: waits until an item of a posted job is left and takes it.
void WaitCrewItem(Crew& crew, void*& job, std::size_t& item);

// For the thread that posted the job: takes an item left, if any (false: none is).
bool TakeCrewItem(Crew& crew, std::size_t& item);

// An item taken is done.
void CrewItemDone(Crew& crew);

// Waits until every item of the job posted last is done; at once when no job was posted.
void WaitCrewJob(Crew& crew);
