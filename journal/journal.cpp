#include "journal/journal.h"

#include <algorithm>
#include <cstring>

#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "files/data_flush.h"
#include "journal/journal_state.h"
#include "journal/sectors.h"
#include "journal/write_out.h"
#include "keys/checksum64.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

Journal g_journal;

namespace {

// The hot zone (written since the committed offset) is kept below this: it bounds what a
// record holds and what a recovery reads.
constexpr std::uint64_t kMaxHotZone = std::uint64_t{32} << 20;
// Short passes flush the journal at once: they write so little that a flush in the
// background has nothing to overlap, and handing it to a thread costs more than it saves
// (docs/performance.md, "A run's fixed cost").
constexpr std::uint64_t kBackgroundFrom = std::uint64_t{4} << 20;
// Finished files waiting for a journal flush when nothing else flushes it.
constexpr std::size_t kMaxWaitingFinished = 64;
// A pass that reads its old sectors' checksums ahead of its chunks (JournalSumsAheadWanted)
// keeps them recorded up to this far beyond what it has written (Invariant 3), and writes
// its zones out in strides of at least kZoneStride, or sooner once those already out reach
// less than kZoneLowWater beyond what is written: a flush of the journal then stands for
// many chunks, and each has several chunks' time to reach the disk before it is needed.
constexpr std::uint64_t kSumsAhead = std::uint64_t{64} << 20;
constexpr std::uint64_t kZoneStride = std::uint64_t{32} << 20;
constexpr std::uint64_t kZoneLowWater = std::uint64_t{16} << 20;

FileRecord& Current() { return g_journal.run.records[g_journal.current]; }

bool InPass() { return g_journal.on && g_journal.current < g_journal.run.records.size(); }

// Moves the committed offset over what the finished data flushes made durable. Invariant 2:
// only bytes a finished data flush made durable are committed.
void Commit(std::uint64_t end, const FeedbackRegister& feedback, std::uint64_t tailSum,
            std::uint64_t digest) {
    FileRecord& r = Current();
    if (end <= r.committed) return;
    r.committed = end;
    r.feedback = feedback;
    r.tailSum = tailSum;
    r.committedDigest = digest;
    r.atVector = false;
    auto& zones = r.zones;
    zones.erase(std::remove_if(zones.begin(), zones.end(),
                               [&](const JournalZone& z) { return z.offset + z.length <= end; }),
                zones.end());
    EncodeCommit(g_journal.waiting, r);
    if (end >= g_journal.writtenEnd) g_journal.written = false;
}

// Commits what the data flushes that have ended (waited for when `wait`) made durable.
void TakeFinishedFlushes(const OpenFile& file, bool wait) {
    // Invariant 2: a target is committed only once its flush is done.
    const std::uint64_t done = DataFlushesDone(file, wait);
    std::vector<JournalFlushTarget>& targets = g_journal.targets;
    while (!targets.empty() && targets.front().number <= done) {
        const JournalFlushTarget& target = targets.front();
        Commit(target.end, target.block, target.tailSum, target.digest);
        targets.erase(targets.begin());
    }
}

void NoteWritten(const OpenFile& file) {
    const std::uint64_t started = DataFlushesStarted(file);
    if (started > g_journal.flushesSeen) {
        g_journal.flushesSeen = started;
        g_journal.targets.push_back({started, g_journal.writtenEnd, g_journal.writtenFeedback,
                                     g_journal.writtenTailSum, g_journal.writtenDigest});
    }
}

// Makes the data written so far durable now and commits it.
void FlushDataAndCommit(FileInHand& hand) {
    if (!g_journal.written) return;
    StartBackgroundFlush(hand.file);
    const std::uint64_t before = g_journal.flushesSeen;
    NoteWritten(hand.file);
    if (g_journal.flushesSeen > before) {
        TakeFinishedFlushes(hand.file, true);
        if (!g_journal.written) return;
    }
    // No flush in the background (or it failed, which the close reports): one now, and only
    // then the commit (Invariant 2).
    if (const int err = FlushDataNow(hand.file); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, hand.path, err);
    g_journal.targets.clear();
    Commit(g_journal.writtenEnd, g_journal.writtenFeedback, g_journal.writtenTailSum,
           g_journal.writtenDigest);
}

// The checksums of the sector pieces of `length` bytes at `offset` held in `data`.
void SumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                std::vector<std::uint64_t>& sums) {
    sums.resize(PieceCount(offset, length));
    JournalSumSectors(data, offset, length, sums.data());
}

// Records the zone of the pass in hand at the end of those recorded, with the old contents'
// checksums `sums` (taken over), to go out with the next write-out.
void RecordZone(std::uint64_t offset, std::uint64_t length, std::vector<std::uint64_t>& sums) {
    JournalZone zone{offset, length, std::move(sums)};
    EncodeZone(g_journal.waiting, Current().stamp, zone);
    Current().zones.push_back(std::move(zone));
    g_journal.recordedEnd = offset + length;
    g_journal.zoneOuts.push_back({offset + length, g_journal.writeOuts + 1});
}

// The write-out that makes the zones of the pass in hand durable up to `end` (0: they are).
std::uint64_t ZonesNeeded(std::uint64_t end) {
    auto& outs = g_journal.zoneOuts;
    std::size_t gone = 0;
    while (gone < outs.size() && outs[gone].number <= g_journal.durable)
        g_journal.durableZoneEnd = std::max(g_journal.durableZoneEnd, outs[gone++].end);
    outs.erase(outs.begin(), outs.begin() + static_cast<std::ptrdiff_t>(gone));
    if (end <= g_journal.durableZoneEnd) return 0;
    const auto out =
        std::find_if(outs.begin(), outs.end(), [&](const JournalZoneOut& z) { return z.end >= end; });
    // None: cannot happen (a chunk is recorded before it is noted); the next write-out then.
    return out != outs.end() ? out->number : g_journal.writeOuts + 1;
}

// Starts a write-out of what waits when a flush lane is free and new zones are due: a
// stride's worth of them, or the zones out reach too little beyond what is written. Its
// flush runs while the chunks noted are rewritten in memory.
void PaceWriteOuts() {
    std::uint64_t out = g_journal.durableZoneEnd;
    for (const JournalZoneOut& z : g_journal.zoneOuts)
        if (z.number <= g_journal.writeOuts) out = std::max(out, z.end);
    const std::uint64_t recorded = g_journal.recordedEnd;
    if (recorded > out && (recorded - out >= kZoneStride || out < g_journal.writtenEnd + kZoneLowWater))
        WriteOutIfIdle();
}

// The content checksum of the open file `file` of `length` bytes, its first and last bytes
// read back (from `data` when its whole content is there). False when they cannot be read.
bool ContentSumOf(OpenFile& file, std::uint64_t length, const std::uint8_t* data, std::uint64_t& sum) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kContentPiece));
    if (data != nullptr) {
        sum = JournalContentSum(length, data, data + (length - piece), g_run.sectorSeed);
        return true;
    }
    std::uint8_t head[kContentPiece], tail[kContentPiece];
    const bool read = ReadAt(file, head, piece, 0) == static_cast<long long>(piece) &&
                      ReadAt(file, tail, piece, length - piece) == static_cast<long long>(piece);
    if (read) sum = JournalContentSum(length, head, tail, g_run.sectorSeed);
    WipeMemory(head, sizeof head);
    WipeMemory(tail, sizeof tail);
    return read;
}

// The record `r` (its content checksum taken) turned into that of a file this run finished,
// written with the next write-out.
void RecordFinished(FileRecord& r) {
    r.kind = RecordKind::Finished;
    r.zones.clear();
    r.carried = false;
    EncodeFinished(g_journal.waiting, r);
}

// The record of a file this run finished, written with the next write-out. Where its content
// cannot be read back, its record of the pass stays (a later run finds it whole).
void MarkFinished(FileRecord& r, OpenFile& file, const std::uint8_t* data) {
    if (ContentSumOf(file, r.stamp.size, data, r.contentSum)) RecordFinished(r);
}

// Keeps in g_journal.head the bytes of the rewritten range `data` ([offset, offset + length))
// that lie in the sector its end falls inside (none when it ends on a sector's end).
void KeepTail(const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t end = offset + length;
    const std::uint64_t from = std::max(end / kJournalSector * kJournalSector, offset);
    std::memcpy(g_journal.head + (from % kJournalSector), data + (from - offset),
                static_cast<std::size_t>(end - from));
}

// Adds to `digest` the whole sectors of the rewritten bytes `data` ([offset, offset +
// length)); g_journal.head holds the bytes of the sector `offset` falls inside, from its
// start up to `offset`, and afterwards those of the sector the range ends inside.
void AddDigest(std::uint64_t& digest, const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t end = offset + length;
    std::uint64_t at = offset;
    if (const std::uint64_t partStart = at / kJournalSector * kJournalSector; at != partStart) {
        const auto have = static_cast<std::size_t>(at - partStart);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kJournalSector - have, length));
        std::memcpy(g_journal.head + have, data, take);
        at += take;
        if (at % kJournalSector != 0) return;  // the sector is not whole yet
        digest += JournalSectorDigest(g_journal.head, partStart / kJournalSector, g_run.sectorSeed);
    }
    digest += JournalWholeSectorsDigest(data + (at - offset), at, static_cast<std::size_t>(end - at));
    KeepTail(data, offset, length);
}

}  // namespace

bool JournalOn() { return g_journal.on; }

std::uint32_t JournalMeetFile(const FileStamp& stamp) {
    JournalSawFile(stamp);
    return ++g_journal.meetings[IdentityKey(stamp)];
}

void DropFileRecord(FileRecord* record, const char* why) {
    WriteRunNote("Dropping the record of " + record->path + " from an interrupted run: " + why + ".");
    const FileStamp stamp = record->stamp;
    const bool wasCurrent = InPass() && SameIdentity(Current().stamp, stamp);
    FileStamp current;
    if (InPass()) current = Current().stamp;
    EncodeForget(g_journal.waiting, stamp);
    RemoveRecord(g_journal.run, stamp);
    g_journal.current = ~std::size_t{0};
    if (!wasCurrent && current.inode != 0) {
        if (const FileRecord* r = FindRecord(g_journal.run, current))
            g_journal.current = static_cast<std::size_t>(r - g_journal.run.records.data());
    }
}

void JournalDealtWith(FileRecord* record) { record->carried = false; }

void JournalDryPass(const OpenFile& file) {
    FileStamp stamp;
    if (!g_journal.on || StampOpenFile(file, stamp) != 0) return;
    if (FileRecord* r = FindRecord(g_journal.run, stamp)) JournalDealtWith(r);
}

std::uint64_t RecordSeed(const FileRecord& record) {
    return SectorChecksumSeed(record.keys.salt, *g_run.tables, g_run.initVector);
}

void JournalStartPass(FileInHand& hand, std::uint64_t offset, std::uint32_t pass) {
    g_journal.current = ~std::size_t{0};
    if (!g_journal.on) return;
    FileRecord r;
    if (StampOpenFile(hand.file, r.stamp) != 0) return;  // cannot happen for an open file
    r.pass = pass;
    r.decrypting = hand.decrypting;
    r.keys = g_journal.keys;
    r.path = AbsolutePath(hand.path);
    r.committed = offset;
    r.atVector = offset == 0;
    if (r.stamp.size > offset && r.stamp.size - offset > kBackgroundFrom) g_journal.background = true;
    g_journal.writtenDigest = 0;
    if (offset != 0) {
        r.feedback = hand.feedback;
        // The bytes before `offset` are rewritten and on the disk: read back for the checks.
        std::vector<std::uint8_t> part(std::size_t{1} << 20);
        const std::uint64_t whole = offset / kJournalSector * kJournalSector;
        for (std::uint64_t at = 0; at < whole;) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), whole - at));
            if (ReadAt(hand.file, part.data(), size, at) != static_cast<long long>(size)) break;
            AddDigest(g_journal.writtenDigest, part.data(), at, size);
            at += size;
        }
        WipeMemory(part.data(), part.size());
        r.committedDigest = g_journal.writtenDigest;
        std::uint64_t tail;
        TailPiece(offset, tail);
        const auto size = static_cast<std::size_t>(offset - tail);
        if (ReadAt(hand.file, g_journal.head, size, tail) == static_cast<long long>(size))
            r.tailSum = Checksum64(g_journal.head, size, g_run.sectorSeed);
    }
    FileRecord& put = PutRecord(g_journal.run, std::move(r));
    g_journal.current = static_cast<std::size_t>(&put - g_journal.run.records.data());
    EncodeStart(g_journal.waiting, put);
    g_journal.targets.clear();
    g_journal.flushesSeen = DataFlushesStarted(hand.file);
    g_journal.writtenEnd = offset;
    g_journal.written = false;
    g_journal.recordedEnd = offset;
    g_journal.durableZoneEnd = offset;
    g_journal.zoneOuts.clear();
}

bool JournalWantsSums() { return InPass(); }

bool JournalWantsSumsUpTo(std::uint64_t end) { return InPass() && end > g_journal.recordedEnd; }

std::uint64_t JournalSumsAheadFrom() { return InPass() ? g_journal.recordedEnd : 0; }

std::uint64_t JournalSumsAheadWanted() {
    if (!InPass()) return 0;
    // Invariant 3: what is recorded ahead of the writes stays within its bound.
    const std::uint64_t limit = std::min(g_journal.writtenEnd + kSumsAhead, Current().stamp.size);
    return limit > g_journal.recordedEnd ? limit - g_journal.recordedEnd : 0;
}

bool JournalNoteAheadSums(std::uint64_t offset, std::uint64_t length, std::vector<std::uint64_t>& sums) {
    if (!InPass() || offset != g_journal.recordedEnd || length == 0 ||
        sums.size() != PieceCount(offset, length))
        return false;
    RecordZone(offset, length, sums);
    return true;
}

void JournalRecordsNoted() {
    if (InPass()) PaceWriteOuts();
}

void JournalNoteOldBytes(int slot, const std::uint8_t* data, std::size_t length, std::uint64_t offset,
                         std::vector<std::uint64_t>& sums) {
    if (!InPass()) return;
    JournalSlot& s = g_journal.slots[slot];
    s.offset = offset;
    s.length = length;
    if (length >= kBlockSize)
        std::memcpy(s.lastOld.data(), data + length - (length % kBlockSize) - kBlockSize, kBlockSize);
    if (length == 0) return;
    // Recorded at once, unless the checksums read ahead recorded it already (in part: the
    // rest is summed here, from a file that grew since its pass began). Recorded but not yet
    // written is harmless: its sectors all checksum as old.
    const std::uint64_t end = offset + length;
    const std::uint64_t from = g_journal.recordedEnd;
    if (end > from && offset >= from) {
        sums.resize(PieceCount(offset, length));
        RecordZone(offset, length, sums);
    } else if (end > from) {
        std::vector<std::uint64_t> rest;
        SumSectors(data + (from - offset), from, static_cast<std::size_t>(end - from), rest);
        RecordZone(from, end - from, rest);
    }
    s.needs = ZonesNeeded(end);
}

void JournalBeforeWrite(FileInHand& hand, int slot) {
    if (!InPass()) return;
    const JournalSlot& s = g_journal.slots[slot];
    TakeFinishedFlushes(hand.file, false);
    // Invariant 3: the hot zone stays within its bound.
    if (s.offset + s.length - Current().committed > kMaxHotZone) {
        TakeFinishedFlushes(hand.file, true);
        if (s.offset + s.length - Current().committed > kMaxHotZone) FlushDataAndCommit(hand);
    }
    // Invariant 1: the chunk's zone is on the disk before the chunk is written.
    SettleUpTo(s.needs);
}

void JournalAfterWrite(FileInHand& hand, int slot, const std::uint8_t* written, const std::uint64_t* digest) {
    if (!InPass()) return;
    const JournalSlot& s = g_journal.slots[slot];
    if (digest != nullptr && s.offset % kJournalSector == 0) {
        // Taken on the threads that deciphered it; only the sector it ends inside is kept.
        g_journal.writtenDigest += *digest;
        KeepTail(written, s.offset, s.length);
    } else {
        AddDigest(g_journal.writtenDigest, written, s.offset, s.length);
    }
    g_journal.writtenEnd = s.offset + s.length;
    g_journal.written = true;
    // The ciphertext block before the end: the new bytes when encrypting, the old ones when
    // decrypting. Only a file's last chunk can end in a short block, and nothing follows it.
    if (hand.decrypting)
        g_journal.writtenFeedback = s.lastOld;
    else if (s.length >= kBlockSize)
        std::memcpy(g_journal.writtenFeedback.data(), written + s.length - kBlockSize, kBlockSize);
    std::uint64_t tail;
    TailPiece(g_journal.writtenEnd, tail);
    tail = std::max(tail, s.offset);
    g_journal.writtenTailSum = Checksum64(
        written + (tail - s.offset), static_cast<std::size_t>(g_journal.writtenEnd - tail), g_run.sectorSeed);
    NoteWritten(hand.file);
}

void JournalFinishFile(FileInHand& hand) {
    if (!InPass()) return;
    FileRecord& r = Current();
    FileStamp now;
    if (StampOpenFile(hand.file, now) == 0) r.stamp.size = now.size;
    // Invariant 8: recorded as finished only after the close (JournalAfterFile), once the data
    // is on the disk.
    if (ContentSumOf(hand.file, r.stamp.size, nullptr, r.contentSum)) g_journal.finishing = r.stamp;
    g_journal.current = ~std::size_t{0};
    WipeMemory(g_journal.head, sizeof g_journal.head);
}

void JournalAfterFile() {
    g_journal.current = ~std::size_t{0};
    if (g_journal.finishing.inode != 0) {
        // Invariant 8: the file was flushed and closed; its finished record may go out now.
        if (FileRecord* r = FindRecord(g_journal.run, g_journal.finishing)) {
            RecordFinished(*r);
            ++g_journal.waitingFinished;
        }
        g_journal.finishing = FileStamp{};
    }
    if (!g_journal.on || g_journal.waiting.empty()) return;
    if (BreakCount() > 0 || g_journal.waitingFinished >= kMaxWaitingFinished) WriteAndFlush();
}

void JournalSectorSums(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& sums) {
    // Replaced, never added to: a file summed again (its group cut and made again) holds
    // the sums of its sectors once.
    sums.clear();
    if (g_journal.on) SumSectors(data, 0, length, sums);
}

void JournalRecordWholePass(const FileStamp& stamp, const std::string& path,
                            std::vector<std::uint64_t>& sums) {
    if (!g_journal.on) return;
    FileRecord r;
    r.stamp = stamp;
    r.pass = JournalMeetFile(stamp);
    r.decrypting = g_run.decrypting;
    r.keys = g_journal.keys;
    r.path = AbsolutePath(path);
    FileRecord& put = PutRecord(g_journal.run, std::move(r));
    EncodeStart(g_journal.waiting, put);
    if (stamp.size == 0) return;
    JournalZone zone{0, stamp.size, std::move(sums)};
    EncodeZone(g_journal.waiting, put.stamp, zone);
    put.zones.push_back(std::move(zone));
}

void JournalWriteRecords() {
    // Invariant 1: the batch's records are on the disk before any of its files is written.
    if (!g_journal.on || (g_journal.waiting.empty() && !g_journal.replaceNext)) return;
    WriteAndFlush();
}

void JournalWholePassFinished(const FileStamp& stamp, OpenFile& file, const std::uint8_t* data) {
    FileRecord* r = g_journal.on ? FindRecord(g_journal.run, stamp) : nullptr;
    if (r == nullptr) return;
    r->stamp.size = stamp.size;
    r->stamp.device = stamp.device;
    // Invariant 8: its data is durable already (the caller's contract).
    MarkFinished(*r, file, data);
}

void JournalAfterBatch() {
    if (!g_journal.on) return;
    if (g_journal.replaceNext || (!g_journal.waiting.empty() && BreakCount() > 0)) WriteAndFlush();
}

void JournalForgetWholePass(const FileStamp& stamp) {
    if (!g_journal.on || FindRecord(g_journal.run, stamp) == nullptr) return;
    // The journal is replaced by the next write-out: the record, path and all, leaves it.
    RemoveRecord(g_journal.run, stamp);
    // A pass that was never begun is not one of the command's passes over the file.
    if (auto it = g_journal.meetings.find(IdentityKey(stamp));
        it != g_journal.meetings.end() && it->second > 0)
        --it->second;
    g_journal.replaceNext = true;
}

void JournalSaveBeforeStop(FileInHand* hand) {
    if (g_journal.dry) return;
    g_journal.finishing = FileStamp{};  // its close did not succeed (Invariant 8)
    // What the data flushes under way make durable is committed first, so that the record
    // says the same whatever they took.
    if (InPass() && hand != nullptr) TakeFinishedFlushes(hand->file, true);
    if (!g_journal.on || (g_journal.waiting.empty() && !g_journal.replaceNext)) return;
    WriteOutBeforeStop();
}
