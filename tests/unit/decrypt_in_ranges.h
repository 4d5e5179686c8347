// Decryption the way the program deciphers a chunk on its crew (pipeline/chunk_step.cpp):
// planned in ranges by PlanDecryptRanges, each range deciphered by RunDecryptRange on
// whichever thread takes it next. For the engine's tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/engine.h"
#include "platform/threads.h"

// The ranges a chunk is cut into when the program has worker threads, and the most workers
// it starts (DefaultDecryptThreads).
inline constexpr unsigned kProgramRanges = 64;
inline constexpr unsigned kProgramMaxWorkers = 16;

struct RangeQueue {
    const std::vector<DecryptRangeWork>* work = nullptr;
    std::atomic<std::size_t> next{0};
};

inline void* TakeRanges(void* arg) {
    RangeQueue& queue = *static_cast<RangeQueue*>(arg);
    for (std::size_t i = queue.next++; i < queue.work->size(); i = queue.next++)
        RunDecryptRange((*queue.work)[i]);
    return nullptr;
}

// Deciphers every range of `work` on `threads` threads started for it (fewer than there are
// ranges) and the calling thread, each taking the next range left, as the crew does; with no
// thread, the caller takes them from the last to the first (any order is allowed). All have
// finished when it returns.
inline void RunRanges(const std::vector<DecryptRangeWork>& work, unsigned threads) {
    if (threads == 0) {
        for (std::size_t i = work.size(); i-- > 0;) RunDecryptRange(work[i]);
        return;
    }
    RangeQueue queue;
    queue.work = &work;
    std::vector<SmallThread> workers(std::min<std::size_t>(threads, work.size() - 1));
    for (SmallThread& w : workers) StartSmallThread(w, TakeRanges, &queue);  // none: the caller does it all
    TakeRanges(&queue);
    for (SmallThread& w : workers) JoinSmallThread(w);
}

// Decrypts `length` bytes at `data` as DecryptSpan does, planned in `ranges` ranges and run
// by RunRanges on `threads` threads besides the caller.
inline void DecryptInRanges(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback,
                            std::uint8_t* data, std::size_t length, unsigned ranges, unsigned threads) {
    std::vector<DecryptRangeWork> work;
    std::vector<FeedbackRegister> entry;
    PlanDecryptRanges(work, entry, path, tables, feedback, data, length, ranges);
    RunRanges(work, threads);
}

// As the program decrypts a chunk with `workers` threads of its crew: in one range with
// none, else in kProgramRanges.
inline void DecryptAsProgram(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback,
                             std::uint8_t* data, std::size_t length, unsigned workers) {
    DecryptInRanges(path, tables, feedback, data, length, workers == 0 ? 1 : kProgramRanges, workers);
}
