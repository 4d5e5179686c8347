#include "pipeline/file_batch.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "cipher/feedback.h"
#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "files/group_flush.h"
#include "journal/journal.h"
#include "journal/sectors.h"
#include "pipeline/batch_item.h"
#include "pipeline/buffers.h"
#include "pipeline/file_alone.h"
#include "pipeline/file_steps.h"
#include "pipeline/old_bytes.h"
#include "pipeline/progress.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

// The most bytes of streamed files rewritten between two flushes of the journal: 256 MiB on
// any number of cores. Many cores need it to have a file each in hand (a group of 64 MiB kept
// 7 of 15 cores idle on files of 8 MiB: docs/performance.md, "File sets"); on few, each
// group's flushes are a wait the one core spends idle. The group's sector checksums (a 64th
// of its bytes) are held twice while its records are written.
std::uint64_t StreamGroupBytes() { return std::uint64_t{256} << 20; }
// Each file of a batch stays open (twice: data and lock) until its turn.
constexpr std::size_t kMaxBatch = 256;
constexpr std::size_t kDescriptorsKept = 64;

std::uint64_t g_smallBytes = 0;  // of the small files seen, for the size of the next batch
std::uint64_t g_smallFiles = 0;

// Writes the item's announcing line and returns it as the file in hand, for its rows and
// reports: its pass in the run's direction, none of its bytes counted yet. (Its file stays
// the item's: what the journal holds of it is the batch's.)
FileInHand AnnounceItem(const Item& it) {
    FileInHand hand;
    hand.path = it.path;
    hand.decrypting = g_run.decrypting;
    g_run.filesFound = true;
    AnnounceFile(hand, static_cast<std::int64_t>(it.length));
    return hand;
}

// Ends the run over an item whose first `done` bytes were rewritten before a read
// (`failedRead`) or a write failed with `err`.
[[noreturn]] void FailItem(const Item& it, std::uint64_t done, bool failedRead, int err) {
    FileInHand hand = AnnounceItem(it);
    if (done > 0) ShowRunningRow(hand, static_cast<std::int64_t>(done));
    hand.byteCount = static_cast<std::int64_t>(done);
    if (failedRead) FailRead(hand, err);
    FailWrite(hand, err);
}

// A match that is not rewritten in a group, at its turn: as ProcessFile would meet it.
void TakeAlone(Item& it) {
    const std::string& path = it.path;
    switch (it.outcome) {
        case Outcome::Ready:
        case Outcome::Alone:
            // Opened, checked and locked already: the rest as for a file alone.
            RewriteOpenFile(it.file, path);
            return;
        case Outcome::Again:
            // Opened and locked afresh only once the earlier match is done with (or, for
            // one replaced at its name, the file there now).
            CloseFile(it.file);
            ProcessFile(*it.search, path, it.name);
            return;
        case Outcome::Skip:
            g_run.filesFound = true;
            CloseFile(it.file);
            SkipFile(path, it.skip);
            return;
        case Outcome::Refused:
            g_run.filesFound = true;
            CloseFile(it.file);
            RefuseFile(path, it.verdict);
            return;
        case Outcome::OpenFailed: FailDataFile(it.err, IoKind::Other, place::kDataOpen, path);
        case Outcome::ReserveFailed:
            g_run.filesFound = true;
            FailDataFile(it.err, IoKind::Write, place::kDataReserve, path);
        case Outcome::ReadFailed: {
            FileInHand hand = AnnounceItem(it);
            SetBreaksDeferred(true);  // as a file alone after its announcing line
            FailRead(hand, it.err);
        }
    }
}

// Flushes each file system among the written items [from, to) (each was waited for on its
// own before); a failure is reported for its first item there.
void FlushFileSystems(std::vector<Item>& items, std::size_t from, std::size_t to) {
    std::vector<dev_t> flushed;
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        const bool written = !it.streamed || it.started;
        if (!it.groupFlush || !written ||
            std::find(flushed.begin(), flushed.end(), it.file.device) != flushed.end())
            continue;
        flushed.push_back(it.file.device);
        const int err = FlushFileSystem(it.file);
        if (err != 0 && it.flushErr == 0) it.flushErr = err;
    }
}

// The lines of an item rewritten whole and durable, at its turn, and its close.
void ShowFinished(Item& it) {
    FileInHand hand = AnnounceItem(it);
    const auto length = static_cast<std::int64_t>(it.length);
    if (length > 0) ShowRunningRow(hand, length);
    hand.byteCount = length;
    ShowFinalRow(hand, length);
    EndCountRow();
    if (it.flushErr != 0) FailClose(hand, it.flushErr);
    JournalWholePassFinished(it.after, it.file, it.streamed ? nullptr : it.data);
    if (it.resultTagged) {
        LedgerRecordPass(it.resultTag, g_run.decrypting);
    } else if (it.streamed) {
        RecordPassResult(it.file, it.after.size, nullptr);
    }
    if (const int err = CloseFile(it.file); err != 0) FailClose(hand, err);
    ReportHeldConsoleFailure();
}

// Records the whole passes over the ready items [from, to) and writes the records out, before
// any of them is written. Each item's checksums must be those of its old sectors taken once,
// one for each sector piece of its length: a zone with another count (sums taken twice, or
// of another length) is one that no later run reads back, nor any record after it, so the run
// ends here (the files as they are) rather than write it.
void RecordGroup(std::vector<Item>& items, std::size_t from, std::size_t to) {
    if (JournalOn()) {
        for (std::size_t k = from; k < to; ++k)
            if (items[k].sums.size() != PieceCount(0, items[k].stamp.size))
                ReportRunError(162, place::kUnexpected);
    }
    for (std::size_t k = from; k < to; ++k)
        JournalRecordWholePass(items[k].stamp, items[k].path, items[k].sums);
    JournalWriteRecords();
}

// True when no byte of a streamed item's file was written: not begun (a break came first),
// or its first read failed. Its file is as it was, as one alone whose first read fails.
bool NothingStreamed(const Item& it) { return !it.started || (it.failedRead && it.done == 0); }

// The lines of a streamed item whose pass ran without a failure, at its turn. True when it
// ends on a stopped row (a stopping break), which the next line must end first.
bool ShowStreamed(Item& it) {
    if (it.done == it.length) {
        ShowFinished(it);
        return false;
    }
    FileInHand hand = AnnounceItem(it);
    const auto done = static_cast<std::int64_t>(it.done);
    if (done > 0) ShowRunningRow(hand, done);
    hand.byteCount = done;
    if (it.flushErr != 0) FailClose(hand, it.flushErr);
    if (BreakStopsFile()) {
        // Stopped at a buffer's boundary: its exact count; the record finishes it later.
        if (ConsoleIsTerminal() || done > 0) {
            ShowStoppedRow(hand, done);
            return true;
        }
        return false;
    }
    // Shorter or longer than it was: the pass ended at its end, as for a file alone.
    ShowFinalRow(hand, done);
    EndCountRow();
    JournalWholePassFinished(it.after, it.file, nullptr);
    RecordPassResult(it.file, it.after.size, nullptr);
    return false;
}

// Rewrites the streamed ready items [from, to) side by side: their records flushed once,
// then each on a worker thread, durable, and shown in order. A break lets the items begun
// go on (one that stops files stops each at a buffer's boundary, with its exact count shown) and begins
// no more. A failing read or write ends the run at its item once those before it are shown
// and those after it that were rewritten meanwhile too (the others, rewritten in part,
// keep their records, which let the same command finish them). Before anything is shown,
// the records of the items of which nothing was written are taken back, so that no later
// run resumes or refuses them; an item found changed right before its pass is taken alone
// at its turn, read afresh, unless a break came by then.
void StreamGroup(std::vector<Item>& items, std::size_t from, std::size_t to) {
    CheckForBreak();
    SetBreaksDeferred(true);
    RecordGroup(items, from, to);
    RunPhase(Phase::Stream, items, from, to);
    FlushFileSystems(items, from, to);
    for (std::size_t k = from; k < to; ++k)
        if (NothingStreamed(items[k])) JournalForgetWholePass(items[k].stamp);
    JournalWriteRecords();
    bool stoppedBefore = false;  // a stopped row ends without a line end
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (it.outcome != Outcome::Ready && BreakCount() == 0) {
            if (stoppedBefore) EndCountRow();
            stoppedBefore = false;
            TakeAlone(it);
            SetBreaksDeferred(true);
            continue;
        }
        if (!it.started) continue;  // nothing shown: its record was taken back
        if (stoppedBefore) EndCountRow();
        stoppedBefore = false;
        if (!it.failed) {
            stoppedBefore = ShowStreamed(it);
            continue;
        }
        for (std::size_t later = k + 1; later < to; ++later) {
            Item& next = items[later];
            if (next.outcome != Outcome::Ready || !next.started || next.failed || next.flushErr != 0)
                continue;
            if (stoppedBefore) EndCountRow();
            stoppedBefore = ShowStreamed(next);
        }
        if (stoppedBefore) EndCountRow();
        FailItem(it, it.done, it.failedRead, it.failErr);
    }
    for (std::size_t k = from; k < to; ++k) CloseFile(items[k].file);
    LedgerWritePending();
    SetBreaksDeferred(false);
    JournalAfterBatch();
    CheckForBreak();
}

// Rewrites the ready items [from, to) together: their records flushed once, their data
// written in order (a failing write ends the run at its file, once those before it are
// durable), made durable together, then shown in order as ProcessFile shows them. Each is
// checked unchanged right before its write: the first that changed ends the group there,
// to be taken alone at its turn, read afresh. The records of the items never written are
// taken back first (a failing one's stays: its file may be part rewritten); the items after
// a changed one, their checksums gone with their records, are taken alone too. Returns
// where the batch goes on: `to`, or the changed item.
std::size_t RewriteGroup(std::vector<Item>& items, std::size_t from, std::size_t to) {
    CheckForBreak();  // a break since the file before: the run ends here, as after it
    SetBreaksDeferred(true);
    RecordGroup(items, from, to);
    std::size_t failed = to, end = to;
    std::size_t shown = 0;
    int writeErr = 0;
    for (std::size_t k = from; k < to && failed == to; ++k) {
        Item& it = items[k];
        if (!ItemUnchanged(it)) {
            end = k;
            break;
        }
        if (it.length == 0) continue;
        const std::size_t put = WriteAt(it.file, it.data, it.length, 0, writeErr);
        if (put == it.length) continue;
        failed = k;
        shown = put;
        if (put % kBlockSize != 0) {
            FeedbackRegister entry;
            ResetFeedback(entry, g_run.initVector);
            shown = RestoreTornBlock(it.file, g_run.decrypting, entry, it.data, 0, it.length, put);
        }
    }
    const std::size_t unwritten = failed < to ? failed + 1 : end;
    if (unwritten < to) {
        for (std::size_t k = unwritten; k < to; ++k) JournalForgetWholePass(items[k].stamp);
        JournalWriteRecords();
    }
    for (std::size_t k = end + 1; k < to; ++k) items[k].outcome = Outcome::Alone;
    const std::size_t written = std::min(failed, end);
    // All their write-backs under way before any is waited for: the device has them all in
    // hand at once.
    RunPhase(Phase::WriteBack, items, from, written);
    RunPhase(Phase::Durable, items, from, written);
    FlushFileSystems(items, from, written);
    for (std::size_t k = from; k < written; ++k) ShowFinished(items[k]);
    if (failed < to) FailItem(items[failed], shown, false, writeErr);
    LedgerWritePending();
    SetBreaksDeferred(false);
    JournalAfterBatch();
    CheckForBreak();
    return end;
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

bool BatchHasRoom(std::size_t matches, std::size_t directories) {
    if (matches + 1 > NextBatchSize()) return false;
    // One directory is within the descriptors kept, as for one search.
    const std::size_t room = OpenFileRoom();
    const std::size_t budget = room > kDescriptorsKept ? room - kDescriptorsKept : 0;
    return 2 * (matches + 1) + (directories > 0 ? directories - 1 : 0) <= budget;
}

void ProcessBatch(const std::vector<FoundMatch>& matches) {
    SetBatchInHand(true);
    std::vector<Item> items(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        items[i].search = matches[i].search;
        items[i].name = matches[i].name;
        items[i].path = matches[i].path;
    }
    RunPhase(Phase::Prepare, items, 0, items.size());
    // A file that two matches name (hard links) is taken by each at its turn, as when the
    // matches are taken one by one: the later names are opened and locked afresh then. The
    // names' locks raced each other meanwhile; where a later one won, the first is opened
    // and locked afresh at its turn too.
    std::vector<std::pair<std::pair<dev_t, ino_t>, Item*>> seen;
    for (Item& it : items) {
        if (it.file.fd < 0) continue;
        const std::pair<dev_t, ino_t> id{it.file.device, it.file.inode};
        const auto first =
            std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == id; });
        if (first == seen.end()) {
            seen.emplace_back(id, &it);
            continue;
        }
        CloseFile(it.file);
        it.outcome = Outcome::Again;
        Item& earlier = *first->second;
        if (earlier.lockRefused && earlier.file.fd >= 0) {
            CloseFile(earlier.file);
            earlier.outcome = Outcome::Again;
            earlier.skip = nullptr;
        }
    }
    JournalRefreshOthers();
    for (Item& it : items) {
        if (!it.stamped) continue;
        JournalSawFile(it.stamp);
        if (it.stamp.size <= kBatchFileBytes) {
            g_smallBytes += it.stamp.size;
            ++g_smallFiles;
        }
        // What an interrupted run left of a file is dealt with alone.
        if ((it.outcome == Outcome::Ready || it.outcome == Outcome::ReadFailed ||
             it.outcome == Outcome::Refused) &&
            JournalKnowsFile(it.stamp, it.path))
            it.outcome = Outcome::Alone;
    }
    const std::uint64_t groupBytes = StreamGroupBytes();
    // The items before it were reserved and summed already: a group cut short (by a file
    // that changed length) leaves the rest of its items ready for the next one, each with
    // the checksums taken once.
    std::size_t readied = 0;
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
               (!streamed || j == i || bytes + items[j].length <= groupBytes))
            bytes += items[j++].length;
        // Space first: a file that cannot have it ends the run at its turn, untouched. Each
        // is checked unchanged since it was read (those readied for an earlier group too,
        // which a file alone may have kept waiting), before the group's records are made.
        const std::size_t fresh = std::max(i, readied);
        RunPhase(Phase::Check, items, i, fresh);
        RunPhase(Phase::Reserve, items, fresh, j);
        for (std::size_t k = fresh; k < j; ++k)
            if (items[k].outcome == Outcome::Ready || items[k].outcome == Outcome::ReserveFailed)
                SayWhereOldBytesStay(items[k].storage, items[k].path);
        if (streamed && JournalOn()) {
            // Sized here: nothing is allocated on a worker.
            for (std::size_t k = fresh; k < j; ++k)
                if (items[k].outcome == Outcome::Ready)
                    items[k].sums.assign(PieceCount(0, items[k].length), 0);
            RunPhase(Phase::Sum, items, fresh, j);
        }
        readied = std::max(readied, j);
        std::size_t k = FirstNotReady(items, i, j);
        if (k > i && streamed) {
            StreamGroup(items, i, k);
        } else if (k > i) {
            k = RewriteGroup(items, i, k);
        }
        i = k;
    }
    for (Item& it : items)
        if (it.data != nullptr) WipeMemory(it.data, it.room);
    SetBatchInHand(false);
}
