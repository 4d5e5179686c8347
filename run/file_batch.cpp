#include "run/file_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/cores.h"
#include "platform/errors.h"
#include "platform/group_flush.h"
#include "platform/journal_flush.h"
#include "platform/journal_store.h"
#include "platform/place_codes.h"
#include "platform/run_end.h"
#include "platform/secrets.h"
#include "platform/threads.h"
#include "run/file_set.h"
#include "run/file_steps.h"
#include "run/journal.h"
#include "run/progress.h"
#include "state/settings.h"

namespace {

// A file this small is rewritten whole in memory with one write.
constexpr std::uint64_t kBatchFileBytes = std::uint64_t{256} << 10;
// Files larger than that, up to this size, are rewritten side by side, each on a worker
// thread through a buffer of its own; larger ones alone. A file's record holds a checksum of
// each of its sectors, so the bound keeps records, and what a recovery reads, small.
constexpr std::uint64_t kStreamFileBytes = std::uint64_t{32} << 20;
constexpr std::size_t kStreamBufferBytes = std::size_t{256} << 10;
// The most such files rewritten between two flushes of the journal.
constexpr std::uint64_t kStreamGroupBytes = std::uint64_t{128} << 20;
// The memory of a batch's files, shared by them.
constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
constexpr std::size_t kArenaAlign = 64;
// Each file of a batch stays open (twice: data and lock) until its turn.
constexpr std::size_t kMaxBatch = 256;
constexpr std::size_t kDescriptorsKept = 64;
constexpr unsigned kMaxWorkers = 16;

std::uint8_t* Arena() {
    static std::unique_ptr<std::uint8_t[]> arena;
    if (!arena) {
        arena.reset(new (std::nothrow) std::uint8_t[kArenaBytes]);
        if (!arena) ReportRunError(203, place::kDataMemory);
        RegisterSecret(arena.get(), kArenaBytes);
    }
    return arena.get();
}

// The buffer of worker `worker` for files rewritten side by side; allocated on the main
// thread before the workers start (StreamBuffers).
std::uint8_t* g_streamBuffers[kMaxWorkers];

void StreamBuffers(unsigned count) {
    static std::unique_ptr<std::uint8_t[]> buffers[kMaxWorkers];
    for (unsigned w = 0; w < count; ++w) {
        if (buffers[w]) continue;
        buffers[w].reset(new (std::nothrow) std::uint8_t[kStreamBufferBytes]);
        if (!buffers[w]) ReportRunError(203, place::kDataMemory);
        RegisterSecret(buffers[w].get(), kStreamBufferBytes);
        g_streamBuffers[w] = buffers[w].get();
    }
}

// What became of a match when it was prepared.
enum class Outcome {
    Ready,          // read and rewritten in memory: written with its group
    Alone,          // to RewriteOpenFile at its turn (too large, recorded, changed, no room)
    Again,          // a file that an earlier match of the batch names too: to ProcessFile
    Skip,           // left as it is with a line (`skip`)
    OpenFailed,     // the run ends at its turn with the report (`err`)
    ReserveFailed,  // as above
    ReadFailed,     // as above, after its announcing line
};

struct Item {
    std::string name;
    OpenFile file;
    Outcome outcome = Outcome::Alone;
    const char* skip = nullptr;
    int err = 0;
    bool stamped = false;
    FileStamp stamp;
    std::uint8_t* data = nullptr;  // in the arena, `room` bytes
    std::size_t room = 0;
    std::size_t length = 0;
    std::vector<std::uint64_t> sums;
    bool groupFlush = false;  // made durable by one flush of its file system
    int flushErr = 0;
    FileStamp after;  // once written and durable
    // Files rewritten side by side, through a worker's buffer.
    bool streamed = false;
    bool started = false;     // its pass began (all are, unless a break came first)
    std::uint64_t done = 0;   // bytes rewritten from the start
    int failErr = 0;          // a read or write that failed: the run ends at its turn
    bool failedRead = false;  // (a failed write otherwise; failErr 0 there: a write stored nothing)
    bool failed = false;
};

enum class Phase { Prepare, Reserve, Sum, Stream, Durable };

// One phase over items [from, to), shared out one item at a time.
struct PhaseWork {
    Phase phase;
    std::vector<Item>* items;
    std::size_t to;
    std::atomic<std::size_t> next;
    std::atomic<std::size_t> arenaUsed;
    std::uint8_t* arena;  // allocated before the threads start
    std::atomic<unsigned> workers;  // numbers handed to the threads, from 0
    std::mutex take;                // Stream: items are taken in order until a break
};

std::uint64_t g_smallBytes = 0;  // of the small files seen, for the size of the next batch
std::uint64_t g_smallFiles = 0;

// Opens, checks, locks, reads and rewrites one match in memory, changing nothing on the
// disk. Runs on any thread: reads only what the run set up before.
void Prepare(Item& it, PhaseWork& work) {
    if (const int err = OpenFoundFile(g_run.search, it.name, it.file); err != 0) {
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
    if (it.stamp.size > kBatchFileBytes) {
        it.streamed = true;
        it.length = static_cast<std::size_t>(it.stamp.size);
        it.groupFlush = FlushesWithFileSystem(it.file);
        it.outcome = Outcome::Ready;
        return;
    }
    // One byte more than the file holds, to see that it did not grow.
    const std::size_t size = static_cast<std::size_t>(it.stamp.size);
    const std::size_t room = (size + 1 + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
    const std::size_t at = work.arenaUsed.fetch_add(room);
    if (at + room > kArenaBytes) return;  // Alone: the batch is full
    it.data = work.arena + at;
    it.room = room;
    const long long got = ReadAt(it.file, it.data, size + 1, 0);
    if (got < 0) {
        it.outcome = Outcome::ReadFailed;
        it.err = static_cast<int>(-got);
        return;
    }
    if (static_cast<std::size_t>(got) != size) return;  // Alone: it changed length
    it.length = size;
    JournalSectorSums(it.data, size, it.sums);
    FeedbackRegister feedback;
    ResetFeedback(feedback, g_run.initVector);
    if (g_run.decrypting) {
        DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, it.data, size, 1);
    } else {
        EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, it.data, size);
    }
    WipeMemory(feedback.data(), feedback.size());
    it.groupFlush = FlushesWithFileSystem(it.file);
    it.outcome = Outcome::Ready;
}

// Waits until a written item's data is on the device (or flushes it, where its file
// system is not flushed whole), and takes its stamp.
void MakeDurable(Item& it) {
    it.flushErr = it.groupFlush ? WaitForWriteBack(it.file) : FlushDataNow(it.file);
    if (StampOpenFile(it.file, it.after) != 0) it.after = it.stamp;
}

// The checksums of a streamed item's old sectors, read through `buffer`.
void SumOldBytes(Item& it, std::uint8_t* buffer) {
    std::vector<std::uint64_t> piece;
    std::uint64_t offset = 0;
    for (;;) {
        const long long got = ReadAt(it.file, buffer, kStreamBufferBytes, offset);
        if (got < 0) {
            it.outcome = Outcome::ReadFailed;
            it.err = static_cast<int>(-got);
            return;
        }
        if (got == 0) break;
        JournalSectorSums(buffer, static_cast<std::size_t>(got), piece);
        it.sums.insert(it.sums.end(), piece.begin(), piece.end());
        offset += static_cast<std::uint64_t>(got);
    }
    WipeMemory(buffer, kStreamBufferBytes);
    if (offset != it.length) it.outcome = Outcome::Alone;  // it changed length
}

// One pass over a streamed item through `buffer`: as the block loop gives it, a second
// break stopping it at a buffer's boundary, a failing read or write ending it (a write that
// stopped inside a block puts the block back). Then made durable.
void StreamItem(Item& it, std::uint8_t* buffer) {
    it.started = true;
    FeedbackRegister feedback, entry;
    ResetFeedback(feedback, g_run.initVector);
    std::uint64_t offset = 0;
    while (offset < it.length && BreakCount() < 2) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBufferBytes, it.length - offset));
        const long long got = ReadAt(it.file, buffer, size, offset);
        if (got < 0) {
            it.failed = it.failedRead = true;
            it.failErr = static_cast<int>(-got);
            break;
        }
        if (got == 0) break;  // shorter than it was: the pass ends at its end
        const auto length = static_cast<std::size_t>(got);
        entry = feedback;
        if (g_run.decrypting) {
            DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, buffer, length, 1);
        } else {
            EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, buffer, length);
        }
        int err = 0;
        const std::size_t put = WriteAt(it.file, buffer, length, offset, err);
        if (put != length) {
            it.failed = true;
            it.failErr = err;
            it.done = offset + (put % kBlockSize == 0 ? put : RestoreTornBlock(it.file, entry, buffer, offset, length, put));
            break;
        }
        StartWriteBack(it.file, offset, length);
        offset += length;
        it.done = offset;
        if (length % kBlockSize != 0) break;  // a short block is always the last
    }
    WipeMemory(feedback.data(), feedback.size());
    WipeMemory(entry.data(), entry.size());
    WipeMemory(buffer, kStreamBufferBytes);
    // Stopped before its first byte changed: as if never begun.
    if (it.done == 0 && !it.failed && it.length > 0) {
        it.started = false;
        return;
    }
    MakeDurable(it);
}


// The next item of a Stream phase, or `work.to`: none is taken once a break is pending, so
// that the items begun are the first ones, in order.
std::size_t TakeStreamItem(PhaseWork& work) {
    const std::lock_guard<std::mutex> hold(work.take);
    if (BreakCount() > 0) return work.to;
    return work.next.fetch_add(1);
}

void DoWork(PhaseWork& work) {
    std::vector<Item>& items = *work.items;
    std::uint8_t* const buffer = g_streamBuffers[work.workers.fetch_add(1)];
    for (;;) {
        const std::size_t i = work.phase == Phase::Stream ? TakeStreamItem(work) : work.next.fetch_add(1);
        if (i >= work.to) return;
        Item& it = items[i];
        if (work.phase == Phase::Prepare) {
            Prepare(it, work);
        } else if (work.phase == Phase::Reserve) {
            // Only once the file is known to be rewritten now: reserving sets its time.
            it.err = ReserveDataFileSpace(it.file);
            if (it.err != 0) it.outcome = Outcome::ReserveFailed;
        } else if (work.phase == Phase::Sum) {
            SumOldBytes(it, buffer);
        } else if (work.phase == Phase::Stream) {
            StreamItem(it, buffer);
        } else {
            MakeDurable(it);
        }
    }
}

void* WorkerEntry(void* arg) {
    DoWork(*static_cast<PhaseWork*>(arg));
    return nullptr;
}

// Runs `phase` over items [from, to) on this thread and as many others as the cores allow.
void RunPhase(Phase phase, std::vector<Item>& items, std::size_t from, std::size_t to) {
    if (from >= to) return;
    PhaseWork work{phase, &items, to, {from}, {0}, Arena(), {0}, {}};
    const unsigned cores = std::clamp(UsableCores(), 1u, kMaxWorkers);
    const std::size_t helpers = std::min<std::size_t>(cores - 1, to - from - 1);
    if (phase == Phase::Sum || phase == Phase::Stream) StreamBuffers(static_cast<unsigned>(helpers) + 1);
    std::vector<SmallThread> threads(helpers);
    for (SmallThread& t : threads) StartSmallThread(t, WorkerEntry, &work);
    DoWork(work);
    for (SmallThread& t : threads) JoinSmallThread(t);
}

std::string PathOf(const Item& it) { return g_run.directoryPrefix + it.name; }

// A match that is not rewritten in a group, at its turn: as ProcessFile would meet it.
void TakeAlone(Item& it) {
    const std::string path = PathOf(it);
    g_run.currentPath = path;
    switch (it.outcome) {
        case Outcome::Ready:
        case Outcome::Alone:
            // Opened, checked and locked already: the rest as for a file alone.
            g_run.dataFile = it.file;
            it.file = OpenFile{};
            RewriteOpenFile(path);
            return;
        case Outcome::Again:
            // Opened and locked afresh only once the earlier match is done with.
            ProcessFile(path, it.name);
            return;
        case Outcome::Skip:
            g_run.filesFound = true;
            CloseFile(it.file);
            SkipFile(path, it.skip);
            return;
        case Outcome::OpenFailed: ReportSystemError(it.err, IoKind::Other, place::kDataOpen, path);
        case Outcome::ReserveFailed:
            g_run.filesFound = true;
            ReportSystemError(it.err, IoKind::Write, place::kDataReserve, path);
        case Outcome::ReadFailed:
            g_run.filesFound = true;
            AnnounceFile(static_cast<std::int64_t>(it.stamp.size));
            SetBreaksDeferred(true);
            g_run.byteCount = 0;
            FailFile(MapErrno(it.err, IoKind::Read), place::kDataRead, it.err);
    }
}

// Flushes each file system among the written items [from, to) (each was waited for on its
// own before); a failure is reported for its first item there.
void FlushFileSystems(std::vector<Item>& items, std::size_t from, std::size_t to) {
    std::vector<dev_t> flushed;
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (!it.groupFlush || (it.streamed && !it.started) || std::find(flushed.begin(), flushed.end(), it.file.device) != flushed.end())
            continue;
        flushed.push_back(it.file.device);
        const int err = FlushFileSystem(it.file);
        if (err != 0 && it.flushErr == 0) it.flushErr = err;
    }
}

// The lines of an item rewritten whole and durable, at its turn, and its close.
void ShowFinished(Item& it) {
    g_run.currentPath = PathOf(it);
    g_run.filesFound = true;
    const auto length = static_cast<std::int64_t>(it.streamed ? it.done : it.length);
    AnnounceFile(static_cast<std::int64_t>(it.length));
    if (length > 0) ShowRunningRow(length);
    g_run.byteCount = length;
    ShowFinalRow(length);
    ConsoleEndLine();
    if (it.flushErr != 0)
        ReportRunError(MapErrno(it.flushErr, IoKind::Write), place::kDataClose, g_run.currentPath, it.flushErr);
    JournalWholePassFinished(it.after);
    if (const int err = CloseFile(it.file); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, g_run.currentPath, err);
    ReportHeldConsoleFailure();
}

// Rewrites the streamed ready items [from, to) side by side: their records flushed once,
// then each on a worker thread, durable, and shown in order. A break lets the items begun
// go on (a second stops each at a buffer's boundary, with its exact count shown) and begins
// no more; the records of those not begun are taken back. A failing read or write ends the
// run at its item once those before it are shown; items after it may be rewritten, wholly
// or in part, by then (their records let the same command finish them).
void StreamGroup(std::vector<Item>& items, std::size_t from, std::size_t to) {
    CheckForBreak();
    SetBreaksDeferred(true);
    for (std::size_t k = from; k < to; ++k) JournalRecordWholePass(items[k].stamp, PathOf(items[k]), items[k].sums);
    JournalWriteRecords();
    RunPhase(Phase::Stream, items, from, to);
    FlushFileSystems(items, from, to);
    for (std::size_t k = from; k < to; ++k)
        if (!items[k].started) JournalForgetWholePass(items[k].stamp);
    JournalWriteRecords();
    bool stoppedBefore = false;  // a stopped row ends without a line end
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (!it.started) continue;  // nothing shown: its record was taken back
        if (stoppedBefore) ConsoleEndLine();
        stoppedBefore = false;
        if (!it.failed && it.done == it.length) {
            ShowFinished(it);
            continue;
        }
        g_run.currentPath = PathOf(it);
        g_run.filesFound = true;
        AnnounceFile(static_cast<std::int64_t>(it.length));
        const auto done = static_cast<std::int64_t>(it.done);
        if (done > 0) ShowRunningRow(done);
        g_run.byteCount = done;
        if (it.failed && it.failedRead) FailFile(MapErrno(it.failErr, IoKind::Read), place::kDataRead, it.failErr);
        if (it.failed)
            FailFile(it.failErr == 0 ? 101 : MapErrno(it.failErr, IoKind::Write), place::kDataWrite, it.failErr);
        if (it.flushErr != 0)
            ReportRunError(MapErrno(it.flushErr, IoKind::Write), place::kDataClose, g_run.currentPath, it.flushErr);
        if (BreakCount() >= 2) {
            // Stopped at a buffer's boundary: its exact count; the record finishes it later.
            if (ConsoleIsTerminal() || done > 0) {
                ShowStoppedRow(done);
                stoppedBefore = true;
            }
        } else {
            // Shorter than it was: the pass ended at its end, as for a file alone.
            ShowFinalRow(done);
            ConsoleEndLine();
            JournalWholePassFinished(it.after);
        }
        CloseFile(it.file);
    }
    for (std::size_t k = from; k < to; ++k) CloseFile(items[k].file);
    SetBreaksDeferred(false);
    JournalAfterBatch();
    CheckForBreak();
}

// Rewrites the ready items [from, to) together: their records flushed once, their data
// written in order (a failing write ends the run at its file, once those before it are
// durable), made durable together, then shown in order as ProcessFile shows them.
void RewriteGroup(std::vector<Item>& items, std::size_t from, std::size_t to) {
    CheckForBreak();  // a break since the file before: the run ends here, as after it
    SetBreaksDeferred(true);
    for (std::size_t k = from; k < to; ++k) JournalRecordWholePass(items[k].stamp, PathOf(items[k]), items[k].sums);
    JournalWriteRecords();
    std::size_t failed = to;
    std::size_t shown = 0;
    int writeErr = 0;
    for (std::size_t k = from; k < to && failed == to; ++k) {
        Item& it = items[k];
        if (it.length == 0) continue;
        const std::size_t put = WriteAt(it.file, it.data, it.length, 0, writeErr);
        if (put == it.length) continue;
        failed = k;
        shown = put;
        if (put % kBlockSize != 0) {
            FeedbackRegister entry;
            ResetFeedback(entry, g_run.initVector);
            shown = RestoreTornBlock(it.file, entry, it.data, 0, it.length, put);
        }
    }
    RunPhase(Phase::Durable, items, from, failed);
    FlushFileSystems(items, from, failed);
    for (std::size_t k = from; k < failed; ++k) ShowFinished(items[k]);
    if (failed < to) {
        Item& it = items[failed];
        g_run.currentPath = PathOf(it);
        g_run.filesFound = true;
        AnnounceFile(static_cast<std::int64_t>(it.length));
        if (shown > 0) ShowRunningRow(static_cast<std::int64_t>(shown));
        g_run.byteCount = static_cast<std::int64_t>(shown);
        FailFile(writeErr == 0 ? 101 : MapErrno(writeErr, IoKind::Write), place::kDataWrite, writeErr);
    }
    SetBreaksDeferred(false);
    JournalAfterBatch();
    CheckForBreak();
}

std::size_t FirstNotReady(const std::vector<Item>& items, std::size_t from, std::size_t to) {
    while (from < to && items[from].outcome == Outcome::Ready) ++from;
    return from;
}

}  // namespace

std::size_t NextBatchSize() {
    std::size_t size = kMaxBatch;
    if (g_smallFiles > 0) {
        const std::uint64_t average = g_smallBytes / g_smallFiles + kArenaAlign;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxBatch, kArenaBytes / average));
    }
    const std::size_t room = OpenFileRoom();
    const std::size_t byDescriptors = room > kDescriptorsKept ? (room - kDescriptorsKept) / 2 : 0;
    return std::max<std::size_t>(1, std::min(size, byDescriptors));
}

void ProcessBatch(const std::vector<std::string>& names) {
    std::vector<Item> items(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) items[i].name = names[i];
    RunPhase(Phase::Prepare, items, 0, items.size());
    // A file that two matches name (hard links) is taken by the second at its turn, as when
    // the matches are taken one by one; its lock failed against the first's meanwhile.
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (Item& it : items) {
        if (it.file.fd < 0) continue;
        const std::pair<dev_t, ino_t> id{it.file.device, it.file.inode};
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
            seen.push_back(id);
            continue;
        }
        CloseFile(it.file);
        it.outcome = Outcome::Again;
    }
    for (Item& it : items) {
        if (!it.stamped) continue;
        if (it.stamp.size <= kBatchFileBytes) {
            g_smallBytes += it.stamp.size;
            ++g_smallFiles;
        }
        // What an interrupted run left of a file is dealt with alone.
        if (it.outcome != Outcome::Skip && it.outcome != Outcome::OpenFailed && FindFileRecord(it.stamp) != nullptr)
            it.outcome = Outcome::Alone;
    }
    for (std::size_t i = 0; i < items.size();) {
        if (items[i].outcome != Outcome::Ready) {
            CheckForBreak();
            TakeAlone(items[i]);
            ++i;
            continue;
        }
        // A group: the ready items that follow, of one kind (streamed files within a bound).
        const bool streamed = items[i].streamed;
        std::size_t j = i;
        std::uint64_t bytes = 0;
        while (j < items.size() && items[j].outcome == Outcome::Ready && items[j].streamed == streamed &&
               (!streamed || j == i || bytes + items[j].length <= kStreamGroupBytes))
            bytes += items[j++].length;
        // Space first: a file that cannot have it ends the run at its turn, untouched.
        RunPhase(Phase::Reserve, items, i, j);
        if (streamed && JournalOn()) RunPhase(Phase::Sum, items, i, FirstNotReady(items, i, j));
        const std::size_t k = FirstNotReady(items, i, j);
        if (k > i && streamed) {
            StreamGroup(items, i, k);
        } else if (k > i) {
            RewriteGroup(items, i, k);
        }
        i = k;
    }
    for (Item& it : items)
        if (it.data != nullptr) WipeMemory(it.data, it.room);
}
