#include "journal/write_out.h"

#include <algorithm>

#include "console/run_end.h"
#include "journal/journal_state.h"
#include "journal/store.h"
#include "platform/errors.h"
#include "platform/place_codes.h"

namespace {

// Write-out `number` is on the disk, and every one before it; so are the zeros written ahead
// before its flush started.
void NoteDurable(std::uint64_t number) {
    g_journal.durable = std::max(g_journal.durable, number);
    if (g_journal.zerosBy != 0 && g_journal.durable >= g_journal.zerosBy) {
        JournalRoomDurable(g_journal.file);
        g_journal.zerosBy = 0;
    }
}

// After write-out `number` was appended, before its flush starts: room ahead, written now
// so that the flush makes it durable with the write-out (an append past the room would
// otherwise flush zeros of its own first, on the calling thread). A failure here leaves the
// room as it was: the append that needs it writes it.
void RoomAhead(std::uint64_t number) {
    const std::uint64_t before = g_journal.file.zeroed;
    if (ExtendJournalRoom(g_journal.file) == 0 && g_journal.file.zeroed > before) g_journal.zerosBy = number;
}

// Takes the end of lane `lane`'s flush, waiting for it if it still runs: what it flushed is
// durable then, and so is every write-out before it (a flush covers all that was written
// before it started).
void EndLane(int lane) {
    const std::uint64_t number = g_journal.flushing[lane];
    if (number == 0) return;
    g_journal.flushing[lane] = 0;
    if (const int err = EndJournalFlush(g_journal.file, lane); err != 0)
        JournalFailed(place::kJournalFlush, err);
    NoteDurable(number);
}

// The lane whose flush started first, or -1 when none runs.
int OldestLane() {
    int oldest = -1;
    for (int lane = 0; lane < kJournalFlushLanes; ++lane)
        if (g_journal.flushing[lane] != 0 &&
            (oldest < 0 || g_journal.flushing[lane] < g_journal.flushing[oldest]))
            oldest = lane;
    return oldest;
}

// Takes the flushes that have ended, never waiting; returns a free lane, or -1.
int TakeEndedFlushes() {
    int free = -1;
    for (int lane = 0; lane < kJournalFlushLanes; ++lane) {
        if (g_journal.flushing[lane] != 0 && JournalFlushEnded(g_journal.file, lane)) EndLane(lane);
        if (g_journal.flushing[lane] == 0 && free < 0) free = lane;
    }
    return free;
}

// What waits, framed as the next write-out.
std::vector<std::uint8_t> WaitingFrame() {
    std::vector<std::uint8_t> frame;
    FrameWriteOut(frame, g_journal.writeOuts + 1, g_journal.durable, g_journal.file.filled,
                  g_journal.waiting.data(), g_journal.waiting.size(), g_journal.file.size);
    return frame;
}

// True when `frame` goes out as a replacement of the whole journal: records were taken back,
// or it would outgrow the journal's room.
bool ReplaceDue(const std::vector<std::uint8_t>& frame) {
    return g_journal.replaceNext || g_journal.file.size + frame.size() > g_journal.file.capacity;
}

// Writes `frame` at the journal's end or, when `replace`, the whole journal anew (flushed
// already: Invariant 4, a replacement is whole or absent); every flush of the old file must
// have been waited for then. Returns 0 or the errno of the write.
int PutWaiting(const std::vector<std::uint8_t>& frame, bool replace) {
    if (!replace) {
        ++g_journal.writeOuts;
        return AppendJournal(g_journal.file, frame.data(), frame.size());
    }
    g_journal.replaceNext = false;
    std::uint64_t capacity = 0;
    const std::vector<std::uint8_t> all = WholeJournal(g_journal.run.records, false, capacity);
    const int err = ReplaceJournal(g_journal.folder, g_journal.file, all.data(), all.size(), capacity);
    if (err == 0) {
        g_journal.zerosBy = 0;  // a new file, its room on the disk
        g_journal.durable = g_journal.writeOuts;
    }
    return err;
}

// Writes what waits as one write-out and starts its flush in the background on a free lane
// (waiting for the oldest flush when none is free), compacting the journal instead when it
// would outgrow its room (every flush of the old file waited for first).
void WriteOut() {
    const std::vector<std::uint8_t> frame = WaitingFrame();
    const bool replace = ReplaceDue(frame);
    int lane = -1;
    if (replace) {
        SettleJournal();
    } else if (g_journal.background && (lane = TakeEndedFlushes()) < 0) {
        lane = OldestLane();
        EndLane(lane);
    }
    if (const int err = PutWaiting(frame, replace); err != 0) JournalFailed(place::kJournalWrite, err);
    if (!replace) {
        RoomAhead(g_journal.writeOuts);
        if (lane < 0) {
            if (const int err = FlushJournal(g_journal.file); err != 0)
                JournalFailed(place::kJournalFlush, err);
            NoteDurable(g_journal.writeOuts);
        } else {
            if (const int err = StartJournalFlush(g_journal.file, lane); err != 0)
                JournalFailed(place::kJournalFlush, err);
            g_journal.flushing[lane] = g_journal.writeOuts;
        }
    }
    g_journal.waiting.clear();
    g_journal.waitingFinished = 0;
}

}  // namespace

void JournalFailed(std::uint32_t where, int err) {
    ReportRunError(MapErrno(err, IoKind::Write), where, g_journal.folder.path + "/" + g_journal.file.name,
                   err);
}

void WriteOutIfIdle() {
    if (g_journal.dry) return;
    if (TakeEndedFlushes() >= 0 && !g_journal.waiting.empty()) WriteOut();
}

void SettleUpTo(std::uint64_t needed) {
    for (int lane; g_journal.durable < needed && (lane = OldestLane()) >= 0;) EndLane(lane);
    if (g_journal.durable < needed) WriteAndFlush();
}

void SettleJournal() {
    for (int lane = 0; lane < kJournalFlushLanes; ++lane) EndLane(lane);
}

void WriteAndFlush() {
    if (g_journal.dry) return;  // a dry run writes no journal
    WriteOut();
    SettleJournal();
}

void WriteOutBeforeStop() {
    if (g_journal.dry) return;
    for (int lane = 0; lane < kJournalFlushLanes; ++lane) {
        const std::uint64_t number = g_journal.flushing[lane];
        if (number == 0) continue;
        g_journal.flushing[lane] = 0;
        if (EndJournalFlush(g_journal.file, lane) != 0) return;
        NoteDurable(number);
    }
    const std::vector<std::uint8_t> frame = WaitingFrame();
    const bool replace = ReplaceDue(frame);
    if (PutWaiting(frame, replace) == 0 && !replace) (void)FlushJournal(g_journal.file);
    g_journal.waiting.clear();
    g_journal.replaceNext = false;
}

std::vector<std::uint8_t> WholeJournal(const std::vector<FileRecord>& records, bool final,
                                       std::uint64_t& capacity) {
    std::vector<std::uint8_t> body;
    EncodeHeader(body, g_journal.generation);
    for (const FileRecord& r : records) EncodeRecord(body, r);
    ++g_journal.writeOuts;
    const std::uint64_t number = g_journal.writeOuts;
    // Its length does not depend on the room it names: framed once to learn it.
    std::vector<std::uint8_t> frame;
    FrameWriteOut(frame, number, number - 1, 0, body.data(), body.size(), 0);
    capacity = final ? frame.size() : std::max<std::uint64_t>(kJournalCapacity, 2 * frame.size());
    const std::uint64_t room = JournalFirstRoom(frame.size(), capacity);
    frame.clear();
    FrameWriteOut(frame, number, number - 1, room, body.data(), body.size(), 0);
    return frame;
}
