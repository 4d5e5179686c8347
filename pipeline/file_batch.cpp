#include "pipeline/file_batch.h"

#include <algorithm>
#include <cstdint>
#include <map>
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
// The matches gathered for one batch, and the most files of one wave of it: a wave is opened,
// read and rewritten in memory together, and its records go out together. Each file of a wave
// stays open (twice: data and lock) until its turn, and the next wave is opened while the one
// before it is made durable, so two waves hold descriptors at once.
constexpr std::size_t kMaxBatch = 1024;
constexpr std::size_t kMaxWave = 256;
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

// Flushes each file system among the written items [from, to) once; a failure is reported for
// its first item there.
void FlushFileSystems(std::vector<Item>& items, std::size_t from, std::size_t to) {
    std::vector<dev_t> flushed;
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (!it.groupFlush || !it.started ||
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
    if (const int err = it.closed ? it.closeErr : CloseFile(it.file); err != 0) FailClose(hand, err);
    ReportHeldConsoleFailure();
}

// A wave of a batch: its items [from, to), read into arena `arena`; `prepared` once its
// Prepare phase ran or was started ahead.
struct Wave {
    std::size_t from = 0;
    std::size_t to = 0;
    int arena = 0;
    bool prepared = false;
};

// The items whose bytes each arena holds, wiped before the arena is read into again.
std::size_t g_arenaFrom[kArenaCount];
std::size_t g_arenaTo[kArenaCount];

void WipeItems(std::vector<Item>& items, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < items.size(); ++k)
        if (items[k].data != nullptr) WipeMemory(items[k].data, items[k].room);
}

// Runs the Prepare phase of `wave` (started ahead, for FinishPhaseAhead, when `ahead`), once
// what its arena held of an earlier wave is wiped.
void PrepareWave(std::vector<Item>& items, Wave& wave, bool ahead) {
    WipeItems(items, g_arenaFrom[wave.arena], g_arenaTo[wave.arena]);
    g_arenaFrom[wave.arena] = wave.from;
    g_arenaTo[wave.arena] = wave.to;
    wave.prepared = true;
    if (ahead) {
        StartPhaseAhead(Phase::Prepare, items, wave.from, wave.to, wave.arena);
    } else {
        RunPhase(Phase::Prepare, items, wave.from, wave.to, wave.arena);
    }
}

// FlushFileSystems over the written items [from, to), with the wave `next` (unless null)
// prepared on the other threads meanwhile.
void FlushReadingAhead(std::vector<Item>& items, std::size_t from, std::size_t to, Wave* next) {
    if (next != nullptr) PrepareWave(items, *next, true);
    FlushFileSystems(items, from, to);
    if (next != nullptr) FinishPhaseAhead();
}

// Takes in the prepared items [from, to) of a batch, `seen` holding the files of the items
// before them. A file that two matches name (hard links) is taken by each at its turn, as
// when the matches are taken one by one: the later names are opened and locked afresh then.
// The names' locks raced each other within a wave; where a later one won, the first is opened
// and locked afresh at its turn too. (A wave prepared while the one before it was in hand
// found that one's locks held: its names of those files are opened afresh at their turn.)
// Then what the journal knows of each.
void TakeInWave(std::vector<Item>& items, std::size_t from, std::size_t to,
                std::map<std::pair<dev_t, ino_t>, std::size_t>& seen) {
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (it.file.fd < 0) continue;
        const auto [first, isNew] = seen.emplace(std::pair<dev_t, ino_t>{it.file.device, it.file.inode}, k);
        if (isNew) continue;
        CloseFile(it.file);
        it.outcome = Outcome::Again;
        Item& earlier = items[first->second];
        if (first->second >= from && earlier.lockRefused && earlier.file.fd >= 0) {
            CloseFile(earlier.file);
            earlier.outcome = Outcome::Again;
            earlier.skip = nullptr;
        }
    }
    JournalRefreshOthers();
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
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
}

// Writes the small item's bytes, rewritten in memory, with one write, right after checking it
// unchanged (false, nothing written, where it changed: taken alone at its turn). A failing
// write ends its pass: `failed`, with its error, and `done` the bytes that stay rewritten (a
// block cut inside is put back).
bool WriteHeld(Item& it) {
    if (!ItemUnchanged(it)) return false;
    it.started = true;
    if (it.length == 0) return true;
    int err = 0;
    const std::size_t put = WriteAt(it.file, it.data, it.length, 0, err);
    it.done = put;
    if (put == it.length) return true;
    it.failed = true;
    it.failErr = err;
    if (put % kBlockSize != 0) {
        FeedbackRegister entry;
        ResetFeedback(entry, g_run.initVector);
        it.done = RestoreTornBlock(it.file, g_run.decrypting, entry, it.data, 0, it.length, put);
    }
    return true;
}

// Writes the small ready items [from, to), in order, as a group of small files is written (a
// break lets them finish): false at one whose write failed, the rest left as they are.
bool WriteHeldFirst(std::vector<Item>& items, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
        if (items[k].outcome == Outcome::Ready) WriteHeld(items[k]);
        if (items[k].failed) return false;
    }
    return true;
}

// Writes the small items among the ready items [from, to) once the streamed ones among them
// are written and durable, in order: up to a break, or to an item whose pass or flush failed
// (those after it stay as they are, as after a file that fails alone).
void WriteHeldItems(std::vector<Item>& items, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
        Item& it = items[k];
        if (it.failed || it.flushErr != 0) return;
        if (it.streamed || it.outcome != Outcome::Ready) continue;
        if (BreakCount() > 0) return;
        WriteHeld(it);
        if (it.failed) return;
    }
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

// Rewrites the ready items [from, to) side by side, streamed ones and small ones held in
// memory alike: their records flushed once, then each on a worker thread, durable, and shown
// in order. A break lets the items begun
// go on (one that stops files stops each at a buffer's boundary, with its exact count shown) and begins
// no more. A failing read or write ends the run at its item once those before it are shown
// and those after it that were rewritten meanwhile too (the others, rewritten in part,
// keep their records, which let the same command finish them). Before anything is shown,
// the records of the items of which nothing was written are taken back, so that no later
// run resumes or refuses them; an item found changed right before its pass is taken alone
// at its turn, read afresh, unless a break came by then. `nextWave` (or null), the wave after
// the one this group ends, is prepared while the group is flushed when nothing of this wave
// is left for after the group.
void StreamGroup(std::vector<Item>& items, std::size_t from, std::size_t to, Wave* nextWave) {
    CheckForBreak();
    SetBreaksDeferred(true);
    RecordGroup(items, from, to);
    // The small files before the first streamed one first, as a group of their own would be;
    // those after it once the streamed ones are done.
    std::size_t first = from;
    while (first < to && !items[first].streamed) ++first;
    if (WriteHeldFirst(items, from, first)) {
        RunPhase(Phase::Stream, items, first, to);
        WriteHeldItems(items, first, to);
    }
    const bool ahead =
        nextWave != nullptr &&
        std::all_of(items.begin() + static_cast<std::ptrdiff_t>(from),
                    items.begin() + static_cast<std::ptrdiff_t>(to), [](const Item& it) {
                        return it.outcome == Outcome::Ready && it.started && !it.failed && it.flushErr == 0;
                    });
    FlushReadingAhead(items, from, to, ahead ? nextWave : nullptr);
    RunPhase(Phase::Durable, items, from, to);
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
// where the batch goes on: `to`, or the changed item. `next` (or null), the wave after the
// one this group ends, is prepared while the group is flushed when all of it was written.
std::size_t RewriteGroup(std::vector<Item>& items, std::size_t from, std::size_t to, Wave* next) {
    CheckForBreak();  // a break since the file before: the run ends here, as after it
    SetBreaksDeferred(true);
    RecordGroup(items, from, to);
    std::size_t failed = to, end = to;
    for (std::size_t k = from; k < to && failed == to; ++k) {
        if (!WriteHeld(items[k])) {
            end = k;
            break;
        }
        if (items[k].failed) failed = k;
    }
    const std::size_t unwritten = failed < to ? failed + 1 : end;
    if (unwritten < to) {
        for (std::size_t k = unwritten; k < to; ++k) JournalForgetWholePass(items[k].stamp);
        JournalWriteRecords();
    }
    for (std::size_t k = end + 1; k < to; ++k) items[k].outcome = Outcome::Alone;
    const std::size_t written = std::min(failed, end);
    // The file system's flush writes them all back at once, on its own thread (starting each
    // file's write-back from the workers first cost more: docs/performance.md, "Waves"); the
    // wait for each afterwards finds it done and takes its own failure. The next wave is read
    // meanwhile when nothing of this one is left for after it.
    FlushReadingAhead(items, from, written, written == to ? next : nullptr);
    RunPhase(Phase::Durable, items, from, written);
    for (std::size_t k = from; k < written; ++k) ShowFinished(items[k]);
    if (failed < to) FailItem(items[failed], items[failed].done, false, items[failed].failErr);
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

std::size_t NextWaveSize(std::size_t directories) {
    std::size_t size = kMaxWave;
    if (g_smallFiles > 0) {
        const std::uint64_t average = g_smallBytes / g_smallFiles + kArenaAlign;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxWave, kArenaBytes / average));
    }
    // One directory is within the descriptors kept, as for one search.
    const std::size_t room = OpenFileRoom();
    const std::size_t held = kDescriptorsKept + (directories > 0 ? directories - 1 : 0);
    const std::size_t byDescriptors = room > held ? (room - held) / 4 : 0;
    return std::max<std::size_t>(1, std::min(size, byDescriptors));
}

bool BatchHasRoom(std::size_t matches, std::size_t directories) {
    if (matches + 1 > kMaxBatch) return false;
    const std::size_t room = OpenFileRoom();
    const std::size_t held = kDescriptorsKept + (directories > 0 ? directories - 1 : 0);
    // At least one file of each of two waves open beside every directory held.
    return room > held && room - held >= 4;
}

void ProcessBatch(const std::vector<FoundMatch>& matches) {
    SetBatchInHand(true);
    std::vector<Item> items(matches.size());
    std::vector<const DirectorySearch*> searches;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        items[i].search = matches[i].search;
        items[i].name = matches[i].name;
        items[i].path = matches[i].path;
        if (std::find(searches.begin(), searches.end(), matches[i].search) == searches.end())
            searches.push_back(matches[i].search);
    }
    const auto waveAt = [&](std::size_t from, int arena) {
        return Wave{from, from + std::min(items.size() - from, NextWaveSize(searches.size())), arena, false};
    };
    for (int a = 0; a < kArenaCount; ++a) g_arenaFrom[a] = g_arenaTo[a] = 0;
    std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
    Wave next = waveAt(0, 0);
    std::size_t prepared = 0;  // the items before it are prepared and taken in
    const std::uint64_t groupBytes = StreamGroupBytes();
    // The items before it were reserved and summed already: a group cut short (by a file
    // that changed length) leaves the rest of its items ready for the next one, each with
    // the checksums taken once.
    std::size_t readied = 0;
    for (std::size_t i = 0; i < items.size();) {
        if (i == prepared) {
            if (!next.prepared) PrepareWave(items, next, false);
            TakeInWave(items, next.from, next.to, seen);
            prepared = next.to;
            next = waveAt(prepared, 1 - next.arena);
        }
        if (items[i].outcome != Outcome::Ready) {
            CheckForBreak();
            TakeAlone(items[i]);
            ++i;
            continue;
        }
        // A group: the ready items that follow, within a bound. Small and streamed files go in
        // one group, so that a folder of mixed sizes is not cut into a group, with a flush of
        // the journal and of the file system, at each change of size (docs/performance.md,
        // "Waves").
        std::size_t j = i;
        std::uint64_t bytes = 0;
        bool streamed = false;
        while (j < prepared && items[j].outcome == Outcome::Ready &&
               (j == i || bytes + items[j].length <= groupBytes)) {
            streamed = streamed || items[j].streamed;
            bytes += items[j++].length;
        }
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
                if (items[k].outcome == Outcome::Ready && items[k].streamed)
                    items[k].sums.assign(PieceCount(0, items[k].length), 0);
            RunPhase(Phase::Sum, items, fresh, j);
        }
        readied = std::max(readied, j);
        std::size_t k = FirstNotReady(items, i, j);
        // A group that ends its wave has the next wave read while it is made durable.
        Wave* const ahead = k == prepared && next.from < next.to ? &next : nullptr;
        if (k > i && streamed) {
            StreamGroup(items, i, k, ahead);
        } else if (k > i) {
            k = RewriteGroup(items, i, k, ahead);
        }
        i = k;
    }
    for (int a = 0; a < kArenaCount; ++a) WipeItems(items, g_arenaFrom[a], g_arenaTo[a]);
    SetBatchInHand(false);
}
