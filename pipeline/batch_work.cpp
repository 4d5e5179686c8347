#include "pipeline/batch_item.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "cipher/chain_span.h"
#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "console/breaks.h"
#include "console/run_end.h"
#include "files/data_flush.h"
#include "files/group_flush.h"
#include "files/search.h"
#include "journal/journal.h"
#include "journal/sectors.h"
#include "pipeline/buffers.h"
#include "pipeline/file_steps.h"
#include "platform/cores.h"
#include "platform/crew.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "platform/threads.h"
#include "state/settings.h"

namespace {

// One worker for each stream buffer at most.
constexpr unsigned kMaxWorkers = kStreamBufferCount;

// One phase over items [from, to), shared out one item at a time.
struct PhaseWork {
    Phase phase = Phase::Prepare;
    std::vector<Item>* items = nullptr;
    std::size_t to = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> arenaUsed{0};
    std::uint8_t* arena = nullptr;         // allocated before the threads start
    std::atomic<unsigned> numbers{0};      // numbers handed to the threads, from 0
    std::mutex take;                       // Stream: items are taken in order until a break
    std::atomic<bool> outOfMemory{false};  // an allocation failed on one of the threads: all stop
    std::size_t workers = 1;               // Stream: the threads that run the phase
    bool chained = false;                  // Stream: a thread takes several items at once (StreamChains)
};

// Opens, checks, locks, reads and rewrites one match in memory, changing nothing on the
// disk. Runs on any thread: reads only what the run set up before.
void Prepare(Item& it, PhaseWork& work) {
    if (const int err = OpenFoundFile(*it.search, it.name, it.file); err != 0) {
        it.outcome = Outcome::OpenFailed;
        it.err = err;
        return;
    }
    it.skip = IsKeyFileOfRun(it.file) ? "it holds a key of this run"
              : IsOwnOutput(it.file)  ? "it receives the output of this run"
                                      : nullptr;
    if (it.skip == nullptr) {
        const int err = LockDataFile(it.file);
        if (err == EWOULDBLOCK) {
            it.skip = "another program holds a lock on it";
            it.lockRefused = true;
        } else if (err != 0) {
            it.outcome = Outcome::OpenFailed;
            it.err = err;
            return;
        }
    }
    if (it.skip != nullptr) {
        it.outcome = Outcome::Skip;
        return;
    }
    it.stamped = StampOpenFile(it.file, it.stamp) == 0;
    if (!it.stamped || it.stamp.size > kStreamFileBytes) return;  // Alone
    // Before its bytes are read: a write from then on moves its change time.
    if (MarkOpenFile(it.file, it.mark) != 0 || it.mark.size != it.stamp.size) return;  // Alone
    it.length = static_cast<std::size_t>(it.stamp.size);
    it.groupFlush = FlushesWithFileSystem(it.file);
    if (it.stamp.size > kBatchFileBytes) {
        if ((it.verdict = WeighPass(it.file, it.stamp.size, nullptr)) != LedgerVerdict::Go) {
            it.outcome = Outcome::Refused;
            return;
        }
        it.streamed = true;
        it.outcome = Outcome::Ready;
        return;
    }
    // One byte more than the file holds, to see that it did not grow.
    const std::size_t size = static_cast<std::size_t>(it.stamp.size);
    const std::size_t room = (size + 1 + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
    const std::size_t at = work.arenaUsed.fetch_add(room);
    if (at + room > kArenaBytes) {
        // The batch's memory is full: through a worker's buffer, as a larger file, so that
        // it is still rewritten with a group rather than alone with flushes of its own.
        it.streamed = true;
        it.outcome = Outcome::Ready;
        return;
    }
    it.data = work.arena + at;
    it.room = room;
    const long long got = ReadAt(it.file, it.data, size + 1, 0);
    if (got == kReadBroken) EndRunByBreak();  // only the main thread's reads can be cut short
    if (got < 0) {
        it.outcome = Outcome::ReadFailed;
        it.err = static_cast<int>(-got);
        return;
    }
    if (static_cast<std::size_t>(got) != size) return;  // Alone: it changed length
    if ((it.verdict = WeighPass(it.file, size, it.data)) != LedgerVerdict::Go) {
        it.outcome = Outcome::Refused;
        return;
    }
    JournalSectorSums(it.data, size, it.sums);
    FeedbackRegister feedback;
    ResetFeedback(feedback, g_run.initVector);
    if (g_run.decrypting) {
        DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, it.data, size);
    } else {
        EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, it.data, size);
    }
    WipeMemory(feedback.data(), feedback.size());
    if (LedgerCovers(size)) {
        it.resultTag = LedgerTagOfData(it.data, size);
        it.resultTagged = true;
    }
    it.outcome = Outcome::Ready;
}

// Waits until a written item's data is on the device (or flushes it, where its file
// system is not flushed whole), and takes its stamp. A failure found before (its file
// system's flush) stays the one reported.
void MakeDurable(Item& it) {
    const int err = it.groupFlush ? WaitForWriteBack(it.file) : FlushDataNow(it.file);
    if (it.flushErr == 0) it.flushErr = err;
    if (StampOpenFile(it.file, it.after) != 0) it.after = it.stamp;
}

// The checksums of a streamed item's old sectors, read through `buffer`, into its sums
// (sized by the caller: each read starts on a sector boundary, so its pieces are the file's).
void SumOldBytes(Item& it, std::uint8_t* buffer) {
    std::uint64_t offset = 0;
    for (;;) {
        const long long got = ReadAt(it.file, buffer, kStreamBufferBytes, offset);
        if (got == kReadBroken) EndRunByBreak();  // only the main thread's reads can be cut short
        if (got < 0) {
            it.outcome = Outcome::ReadFailed;
            it.err = static_cast<int>(-got);
            break;
        }
        if (got == 0) break;
        const auto length = static_cast<std::size_t>(got);
        if (offset + length > it.length) break;  // it grew: Alone below
        JournalSumSectors(buffer, offset, length, it.sums.data() + PieceCount(0, offset));
        offset += length;
    }
    WipeMemory(buffer, kStreamBufferBytes);
    if (it.outcome == Outcome::Ready && offset != it.length)
        it.outcome = Outcome::Alone;  // it changed length
}

// Reads the next piece of a streamed item, `size` bytes at `offset`, into `data`: its
// length, or 0 where its pass ends (at its end, or at a failing read, noted on the item).
std::size_t ReadPiece(Item& it, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const long long got = ReadAt(it.file, data, size, offset);
    if (got < 0) {
        it.failed = it.failedRead = true;
        it.failErr = static_cast<int>(-got);
        return 0;
    }
    return static_cast<std::size_t>(got);
}

// Writes back the rewritten piece `data` (`length` bytes at `offset`, `entry` the feedback
// in force at its start) and moves `offset` past it. True while the item's pass goes on:
// false after a failing write (a write that stopped inside a block puts the block back)
// or a short block, which is always the last.
bool WritePiece(Item& it, const std::uint8_t* data, std::size_t length, std::uint64_t& offset,
                const FeedbackRegister& entry) {
    int err = 0;
    const std::size_t put = WriteAt(it.file, data, length, offset, err);
    if (put != length) {
        it.failed = true;
        it.failErr = err;
        it.done = offset + (put % kBlockSize == 0 ? put
                                                  : RestoreTornBlock(it.file, g_run.decrypting, entry, data,
                                                                     offset, length, put));
        return false;
    }
    StartWriteBack(it.file, offset, length);
    offset += length;
    it.done = offset;
    return length % kBlockSize == 0;
}

// The end of a streamed item's pass: stopped before its first byte changed, as if never
// begun; else made durable.
void EndStreamedItem(Item& it) {
    if (it.done == 0 && !it.failed && it.length > 0) {
        it.started = false;
        return;
    }
    MakeDurable(it);
}

// One pass over a streamed item through `buffer`, unless it changed since it was read for
// its checksums (its record is taken back then): as the block loop gives it, a second
// break stopping it at a buffer's boundary, a failing read or write ending it. Then made
// durable.
void StreamItem(Item& it, std::uint8_t* buffer) {
    if (!ItemUnchanged(it)) return;  // not begun: alone at its turn
    it.started = true;
    FeedbackRegister feedback, entry;
    ResetFeedback(feedback, g_run.initVector);
    std::uint64_t offset = 0;
    // Read to its end as it is when the pass gets there, as a file alone is: past its
    // length when it grew meanwhile, short of it when it shrank.
    for (bool going = true; going && !BreakStopsFile();) {
        const std::size_t length = ReadPiece(it, buffer, kStreamBufferBytes, offset);
        if (length == 0) break;
        entry = feedback;
        if (g_run.decrypting) {
            DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, buffer, length);
        } else {
            EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, buffer, length);
        }
        going = WritePiece(it, buffer, length, offset, entry);
    }
    WipeMemory(feedback.data(), feedback.size());
    WipeMemory(entry.data(), entry.size());
    WipeMemory(buffer, kStreamBufferBytes);
    EndStreamedItem(it);
}

// Where one of the items of StreamChains stands in its pass.
struct ChainItem {
    Item* it;
    std::uint8_t* slice;  // its part of the thread's buffer
    FeedbackRegister feedback;
    FeedbackRegister entry;
    std::uint64_t offset;
    std::size_t length;  // read into its slice this round
    bool going;          // its pass goes on
};

// A buffer's share for each of the items that StreamChains encrypts together.
constexpr std::size_t kSliceBytes = kStreamBufferBytes / kMaxChains;

// StreamItem for the `count` (up to kMaxChains) items from `items` on together, when encrypting:
// the buffer split into a slice for each, every round reads a slice of each item whose pass
// goes on, encrypts them in one EncryptChains and writes each back, so that one core keeps
// several chains in flight. Each item ends as StreamItem would end it, read and written a
// slice at a time.
void StreamChains(Item* items, std::size_t count, std::uint8_t* buffer) {
    ChainItem chains[kMaxChains];
    std::size_t used = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Item& it = items[k];
        if (!ItemUnchanged(it)) continue;  // not begun: alone at its turn
        it.started = true;
        ChainItem& c = chains[used];
        c.it = &it;
        c.slice = buffer + used * kSliceBytes;
        ResetFeedback(c.feedback, g_run.initVector);
        c.entry = c.feedback;
        c.offset = 0;
        c.length = 0;
        c.going = true;
        ++used;
    }
    // Read to each one's end as it is when the pass gets there, as a file alone is. A second
    // break is looked at once a whole buffer of each has gone by, so that each stops at a
    // buffer's boundary, as StreamItem stops it.
    constexpr std::size_t kSlices = kStreamBufferBytes / kSliceBytes;
    for (std::size_t round = 0; round % kSlices != 0 || !BreakStopsFile(); ++round) {
        ChainSpan spans[kMaxChains];
        std::size_t live = 0;
        for (std::size_t k = 0; k < used; ++k) {
            ChainItem& c = chains[k];
            c.length = 0;
            if (!c.going) continue;
            c.length = ReadPiece(*c.it, c.slice, kSliceBytes, c.offset);
            if (c.length == 0) {
                c.going = false;
                continue;
            }
            c.entry = c.feedback;
            spans[live++] = ChainSpan{&c.feedback, c.slice, c.length};
        }
        if (live == 0) break;
        EncryptChains(g_run.cipherPath, *g_run.tables, spans, live);
        for (std::size_t k = 0; k < used; ++k) {
            ChainItem& c = chains[k];
            if (c.length != 0) c.going = WritePiece(*c.it, c.slice, c.length, c.offset, c.entry);
        }
    }
    for (std::size_t k = 0; k < used; ++k) {
        WipeMemory(chains[k].feedback.data(), chains[k].feedback.size());
        WipeMemory(chains[k].entry.data(), chains[k].entry.size());
    }
    WipeMemory(buffer, kStreamBufferBytes);
    for (std::size_t k = 0; k < used; ++k) EndStreamedItem(*chains[k].it);
}

// The items [first, first + count) taken together by one thread in the Stream phase: runs
// of streamed ones through StreamChains (or alone); the small ones are the main thread's.
void StreamTaken(Item* first, std::size_t count, std::uint8_t* buffer) {
    std::size_t run = 0;  // streamed items waiting, ending at k
    for (std::size_t k = 0; k <= count; ++k) {
        if (k < count && first[k].streamed) {
            ++run;
            continue;
        }
        Item* const from = first + (k - run);
        if (run == 1) StreamItem(*from, buffer);
        if (run > 1) StreamChains(from, run, buffer);
        run = 0;
    }
}

// The next items of a Stream phase, from the one returned (`work.to` for none), `count` of
// them: none is taken once a break is pending, so that the items begun are the first ones,
// in order. One at a time unless the phase is chained; then shared out so that each thread
// has items in hand, up to kMaxChains at once.
std::size_t TakeStreamItems(PhaseWork& work, std::size_t& count) {
    const std::lock_guard<std::mutex> hold(work.take);
    count = 1;
    if (BreakCount() > 0) return work.to;
    const std::size_t first = work.next.load();
    if (first >= work.to) return work.to;
    if (work.chained) {
        const std::size_t left = work.to - first;
        const std::size_t takes = std::max(work.workers, (left + kMaxChains - 1) / kMaxChains);
        count = std::min(kMaxChains, (left + takes - 1) / takes);
    }
    work.next.store(first + count);
    return first;
}

void DoWork(PhaseWork& work) {
    std::vector<Item>& items = *work.items;
    std::uint8_t* const buffer = StreamBuffer(work.numbers.fetch_add(1));
    while (!work.outOfMemory) {
        std::size_t count = 1;
        const std::size_t i =
            work.phase == Phase::Stream ? TakeStreamItems(work, count) : work.next.fetch_add(1);
        if (i >= work.to) return;
        Item& it = items[i];
        if (work.phase == Phase::Prepare) {
            Prepare(it, work);
        } else if (work.phase == Phase::Reserve) {
            // Only once the file is known to be rewritten now: reserving sets its time.
            if (!ItemUnchanged(it)) continue;
            it.err = ReserveDataFileSpace(it.file, it.storage);
            if (it.err != 0) {
                it.outcome = Outcome::ReserveFailed;
            } else if (MarkOpenFile(it.file, it.mark) != 0) {
                it.outcome = Outcome::Alone;
            }
        } else if (work.phase == Phase::Check) {
            ItemUnchanged(it);
        } else if (work.phase == Phase::Sum) {
            if (it.outcome == Outcome::Ready && it.streamed) SumOldBytes(it, buffer);
        } else if (work.phase == Phase::Stream) {
            StreamTaken(&it, count, buffer);
        } else if (!it.streamed && it.started) {
            MakeDurable(it);
            // Its lines need only its bytes in memory: closed here, off the main thread.
            it.closeErr = CloseFile(it.file);
            it.closed = true;
        }
    }
}

// DoWork, with memory that runs out handed to the main thread: the item in hand is left
// as it is (no phase that allocates has changed its file) and every thread stops.
void DoWorkOrStop(PhaseWork& work) {
    try {
        DoWork(work);
    } catch (const std::bad_alloc&) {
        work.outOfMemory = true;
    }
}

// The batches' own crew, kept between phases and batches: a set of small files runs
// several phases a batch, and starting threads for each cost more than their work.
Crew g_batchCrew;

void* BatchCrewWorker(void*) {
    for (;;) {
        void* job = nullptr;
        std::size_t item = 0;
        WaitCrewItem(g_batchCrew, job, item);
        DoWorkOrStop(*static_cast<PhaseWork*>(job));
        CrewItemDone(g_batchCrew);
    }
}

}  // namespace

bool ItemUnchanged(Item& it) {
    const FileChange change = FoundFileChange(*it.search, it.name, it.file, it.mark);
    if (change == FileChange::None) return true;
    if (change == FileChange::Replaced) {
        CloseFile(it.file);
        it.outcome = Outcome::Again;
    } else {
        it.outcome = Outcome::Alone;
    }
    return false;
}

namespace {

// The phase started ahead (StartPhaseAhead), until FinishPhaseAhead: one at a time.
PhaseWork g_ahead{};
std::size_t g_aheadHelpers = 0;
bool g_aheadStarted = false;

// Sets `work` up for `phase` over items [from, to) and posts it to the crew: returns how many
// of the crew's threads were asked to take part (none on one core, or for a single item
// unless `alone` leaves every item to them).
std::size_t PostPhase(PhaseWork& work, Phase phase, std::vector<Item>& items, std::size_t from,
                      std::size_t to, int arena, bool alone) {
    const unsigned cores = std::clamp(UsableCores(), 1u, kMaxWorkers);
    // The Stream phase's work is its streamed items (the small ones among them are left to
    // the main thread): a single one stays on this thread, which takes the breaks at once.
    std::size_t count = to - from;
    if (phase == Phase::Stream)
        count = static_cast<std::size_t>(std::count_if(items.begin() + static_cast<std::ptrdiff_t>(from),
                                                       items.begin() + static_cast<std::ptrdiff_t>(to),
                                                       [](const Item& it) { return it.streamed; }));
    const std::size_t helpers = count == 0 ? 0 : std::min<std::size_t>(cores - 1, count - (alone ? 0 : 1));
    work.phase = phase;
    work.items = &items;
    work.to = to;
    work.next = from;
    work.arenaUsed = 0;
    work.arena = phase == Phase::Prepare ? BatchArena(arena) : nullptr;
    work.numbers = 0;
    work.outOfMemory = false;
    work.workers = alone ? helpers : helpers + 1;
    // More items to encrypt than threads: each thread keeps several chains in flight.
    work.chained = phase == Phase::Stream && !g_run.decrypting && count > work.workers;
    if (phase == Phase::Sum || phase == Phase::Stream) TakeStreamBuffers();
    // Each of the `helpers` crew items is one more thread's DoWork: the crew's threads take
    // them, and the posting thread whatever they leave (fewer threads than asked, or slow to
    // wake).
    if (helpers > 0) {
        GrowCrew(g_batchCrew, static_cast<unsigned>(helpers), BatchCrewWorker, nullptr);
        PostCrewJob(g_batchCrew, &work, helpers);
    }
    return helpers;
}

// This thread's part of the posted `work` (all of it once the crew's threads leave it),
// then the wait for the crew; memory that ran out on any thread ends the run here.
void JoinPhase(PhaseWork& work, std::size_t helpers) {
    DoWorkOrStop(work);
    std::size_t item = 0;
    while (helpers > 0 && TakeCrewItem(g_batchCrew, item)) {
        DoWorkOrStop(work);
        CrewItemDone(g_batchCrew);
    }
    if (helpers > 0) WaitCrewJob(g_batchCrew);
    if (work.outOfMemory) {
        LedgerWritePending();
        JournalSaveBeforeStop(nullptr);
        ReportRunError(203, place::kMemory);
    }
}

}  // namespace

void RunPhase(Phase phase, std::vector<Item>& items, std::size_t from, std::size_t to, int arena) {
    if (from >= to) return;
    PhaseWork work{};
    JoinPhase(work, PostPhase(work, phase, items, from, to, arena, false));
}

void StartPhaseAhead(Phase phase, std::vector<Item>& items, std::size_t from, std::size_t to, int arena) {
    if (from >= to) return;
    g_aheadHelpers = PostPhase(g_ahead, phase, items, from, to, arena, true);
    g_aheadStarted = true;
}

void FinishPhaseAhead() {
    if (!g_aheadStarted) return;
    g_aheadStarted = false;
    JoinPhase(g_ahead, g_aheadHelpers);
}
