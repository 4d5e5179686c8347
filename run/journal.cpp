#include "run/journal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "keys/checksum64.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/journal_flush.h"
#include "platform/place_codes.h"
#include "platform/run_end.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

constexpr std::uint64_t kSector = 512;
// The hot zone (written since the committed offset) is kept below this: it bounds what a
// record holds and what a recovery reads.
constexpr std::uint64_t kMaxHotZone = std::uint64_t{32} << 20;
// The room a journal file is made with (zeros, so that appending to it and flushing it
// changes no metadata): it is compacted into a new one when a write would pass it.
constexpr std::uint64_t kCapacity = std::uint64_t{8} << 20;
// Short passes flush the journal at once: they write so little that a flush in the
// background has nothing to overlap, and handing it to a thread costs more than it saves
// (docs/performance.md, "A run's fixed cost").
constexpr std::uint64_t kBackgroundFrom = std::uint64_t{4} << 20;
// Finished files waiting for a journal flush when nothing else flushes it.
constexpr std::size_t kMaxWaitingFinished = 64;

constexpr std::uint32_t kRecordMagic = 0x524A5654;  // "TVJR" little-endian
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kRecordSeed = 0x746F6C76616E6578ULL;  // "tolvanex"

enum RecordType : std::uint8_t { kHeader = 1, kFileStart = 2, kZone = 3, kCommit = 4, kFinished = 5 };

// One chunk's old contents, as read.
struct Slot {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    FeedbackRegister lastOld{};  // the chunk's last full old block
    std::uint64_t needs = 0;     // the write-out of the journal that holds its zone
};

// A flush of the data that, once done, makes everything up to `end` durable.
struct FlushTarget {
    std::uint64_t number;
    std::uint64_t end;
    FeedbackRegister block;  // the feedback in force at `end`
    std::uint64_t tailSum;
};

struct Journal {
    bool on = false;
    bool removeAtEnd = false;
    JournalFolder folder;
    JournalFile file;
    KeyFingerprint keys;     // this run's
    std::uint64_t seed = 0;  // this run's sector checksum seed
    std::uint64_t generation = 1;
    std::vector<FileRecord> records;
    // Where each identity's record stands in `records`, for runs over many thousand files;
    // rebuilt after a record is taken out.
    std::unordered_multimap<std::uint64_t, std::size_t> positions;
    bool positionsStale = false;
    bool replaceNext = false;           // records were taken back: the next write-out replaces the file
    std::vector<std::uint8_t> waiting;  // records written with the next flush
    std::uint64_t writeOuts = 0;        // writes of what waited, numbered from 1
    std::uint64_t durable = 0;          // the last write-out known on the disk
    // The write-out each lane's flush in the background makes durable (0: the lane is free).
    std::uint64_t flushing[kJournalFlushLanes] = {};
    // Flushes run in the background once a pass has more than kBackgroundFrom bytes to go;
    // until then each is made at once (see kBackgroundFrom).
    bool background = false;
    std::size_t waitingFinished = 0;
    // The pass in hand.
    std::size_t current = ~std::size_t{0};
    Slot slots[kJournalSlots];
    std::vector<FlushTarget> targets;
    std::uint64_t flushesSeen = 0;
    std::uint64_t writtenEnd = 0;  // everything before it written (not yet known durable)
    FeedbackRegister writtenFeedback{};
    std::uint64_t writtenTailSum = 0;
    bool written = false;  // something written since the committed offset
};

Journal g_journal;

// Little-endian encoding.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutBytes(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
}

struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool ok = true;
    std::uint64_t Get(int bytes) {
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
        p += bytes;
        return v;
    }
    void GetBytes(std::uint8_t* out, std::size_t size) {
        if (static_cast<std::size_t>(end - p) < size) {
            ok = false;
            return;
        }
        std::memcpy(out, p, size);
        p += size;
    }
};

// A record: magic, type, body length, body, and a checksum of all that, so that a torn or
// partial record is never taken for one.
void Frame(std::vector<std::uint8_t>& out, RecordType type, const std::vector<std::uint8_t>& body) {
    const std::size_t start = out.size();
    Put(out, kRecordMagic, 4);
    Put(out, type, 1);
    Put(out, body.size(), 4);
    PutBytes(out, body.data(), body.size());
    Put(out, Checksum64(out.data() + start, out.size() - start, kRecordSeed), 8);
}

void PutIdentity(std::vector<std::uint8_t>& body, const FileStamp& stamp) {
    Put(body, stamp.device, 8);
    Put(body, stamp.inode, 8);
}

void PutKeys(std::vector<std::uint8_t>& body, const FileRecord& r) {
    Put(body, r.decrypting ? 1 : 0, 1);
    PutBytes(body, r.keys.salt.data(), r.keys.salt.size());
    PutBytes(body, r.keys.digest.data(), r.keys.digest.size());
    Put(body, r.path.size(), 4);
    PutBytes(body, reinterpret_cast<const std::uint8_t*>(r.path.data()), r.path.size());
}

void EncodeHeader(std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> body;
    Put(body, kVersion, 4);
    Put(body, g_journal.generation, 8);
    Frame(out, kHeader, body);
}

void EncodeFileStart(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, r.stamp);
    Put(body, r.stamp.size, 8);
    PutKeys(body, r);
    Put(body, r.committed, 8);
    Put(body, r.atVector ? 1 : 0, 1);
    PutBytes(body, r.feedback.data(), r.feedback.size());
    Put(body, r.tailSum, 8);
    Frame(out, kFileStart, body);
}

void EncodeZone(std::vector<std::uint8_t>& out, const FileStamp& stamp, const JournalZone& zone) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, stamp);
    Put(body, zone.offset, 8);
    Put(body, zone.length, 8);
    Put(body, zone.sums.size(), 4);
    body.reserve(body.size() + 8 * zone.sums.size());
    for (const std::uint64_t sum : zone.sums) Put(body, sum, 8);
    Frame(out, kZone, body);
}

void EncodeCommit(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, r.stamp);
    Put(body, r.committed, 8);
    PutBytes(body, r.feedback.data(), r.feedback.size());
    Put(body, r.tailSum, 8);
    Frame(out, kCommit, body);
}

void EncodeFinished(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, r.stamp);
    Put(body, r.stamp.size, 8);
    Put(body, static_cast<std::uint64_t>(r.stamp.mtimeSeconds), 8);
    Put(body, static_cast<std::uint64_t>(r.stamp.mtimeNanoseconds), 8);
    PutKeys(body, r);
    Frame(out, kFinished, body);
}

void EncodeRecord(std::vector<std::uint8_t>& out, const FileRecord& r) {
    if (r.kind == RecordKind::Finished) {
        EncodeFinished(out, r);
        return;
    }
    EncodeFileStart(out, r);
    for (const JournalZone& z : r.zones) EncodeZone(out, r.stamp, z);
}

bool SameIdentity(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode;
}

FileRecord* Find(std::vector<FileRecord>& records, const FileStamp& stamp) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const FileRecord& r) { return SameIdentity(r.stamp, stamp); });
    return it == records.end() ? nullptr : &*it;
}

std::uint64_t IdentityKey(const FileStamp& stamp) {
    return stamp.device * 0x9E3779B97F4A7C15ULL ^ stamp.inode;
}

// The run's record of this identity, or null.
FileRecord* FindInRun(const FileStamp& stamp) {
    if (g_journal.positionsStale) {
        g_journal.positions.clear();
        for (std::size_t i = 0; i < g_journal.records.size(); ++i)
            g_journal.positions.emplace(IdentityKey(g_journal.records[i].stamp), i);
        g_journal.positionsStale = false;
    }
    const auto range = g_journal.positions.equal_range(IdentityKey(stamp));
    for (auto it = range.first; it != range.second; ++it) {
        FileRecord& r = g_journal.records[it->second];
        if (SameIdentity(r.stamp, stamp)) return &r;
    }
    return nullptr;
}

// Makes `r` the run's record of its file, in place of any other; returns where it is now.
FileRecord& PutInRun(FileRecord&& r) {
    if (FileRecord* same = FindInRun(r.stamp)) {
        *same = std::move(r);
        return *same;
    }
    g_journal.positions.emplace(IdentityKey(r.stamp), g_journal.records.size());
    g_journal.records.push_back(std::move(r));
    return g_journal.records.back();
}

void GetKeys(Reader& in, FileRecord& r) {
    r.decrypting = in.Get(1) != 0;
    in.GetBytes(r.keys.salt.data(), r.keys.salt.size());
    in.GetBytes(r.keys.digest.data(), r.keys.digest.size());
    const std::size_t pathSize = static_cast<std::size_t>(in.Get(4));
    if (!in.ok || static_cast<std::size_t>(in.end - in.p) < pathSize) {
        in.ok = false;
        return;
    }
    r.path.assign(reinterpret_cast<const char*>(in.p), pathSize);
    in.p += pathSize;
}

// Applies one record's body to the state. False for a body that makes no sense.
bool Apply(std::vector<FileRecord>& records, RecordType type, Reader in) {
    FileStamp id;
    id.device = in.Get(8);
    id.inode = in.Get(8);
    FileRecord* existing = Find(records, id);
    if (type == kFileStart || type == kFinished) {
        FileRecord r;
        r.stamp = id;
        r.stamp.size = in.Get(8);
        if (type == kFinished) {
            r.kind = RecordKind::Finished;
            r.stamp.mtimeSeconds = static_cast<std::int64_t>(in.Get(8));
            r.stamp.mtimeNanoseconds = static_cast<std::int64_t>(in.Get(8));
            GetKeys(in, r);
        } else {
            GetKeys(in, r);
            r.committed = in.Get(8);
            r.atVector = in.Get(1) != 0;
            in.GetBytes(r.feedback.data(), r.feedback.size());
            r.tailSum = in.Get(8);
        }
        if (!in.ok) return false;
        if (existing != nullptr)
            *existing = std::move(r);
        else
            records.push_back(std::move(r));
        return true;
    }
    if (existing == nullptr || existing->kind != RecordKind::InProgress) return false;
    if (type == kZone) {
        JournalZone z;
        z.offset = in.Get(8);
        z.length = in.Get(8);
        const std::size_t count = static_cast<std::size_t>(in.Get(4));
        if (!in.ok || count != PieceCount(z.offset, z.length) ||
            static_cast<std::size_t>(in.end - in.p) < count * 8)
            return false;
        z.sums.resize(count);
        std::generate(z.sums.begin(), z.sums.end(), [&] { return in.Get(8); });
        existing->zones.push_back(std::move(z));
        return in.ok;
    }
    if (type == kCommit) {
        existing->committed = in.Get(8);
        in.GetBytes(existing->feedback.data(), existing->feedback.size());
        existing->tailSum = in.Get(8);
        existing->atVector = false;
        auto& zones = existing->zones;
        zones.erase(
            std::remove_if(zones.begin(), zones.end(),
                           [&](const JournalZone& z) { return z.offset + z.length <= existing->committed; }),
            zones.end());
        return in.ok;
    }
    return false;
}

// Reads a journal's records in order up to the first one that is torn or missing. False
// when it holds no header of this version (nothing to take over).
bool Replay(const std::vector<std::uint8_t>& bytes, std::vector<FileRecord>& records,
            std::uint64_t& generation, bool& foreign) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    bool header = false;
    foreign = false;
    while (end - p >= 17) {
        Reader head{p, end};
        const std::uint32_t magic = static_cast<std::uint32_t>(head.Get(4));
        const auto type = static_cast<RecordType>(head.Get(1));
        const std::size_t size = static_cast<std::size_t>(head.Get(4));
        if (magic != kRecordMagic || static_cast<std::size_t>(end - head.p) < size + 8) break;
        const std::uint8_t* const bodyEnd = head.p + size;
        Reader check{bodyEnd, end};
        if (check.Get(8) != Checksum64(p, static_cast<std::size_t>(bodyEnd - p), kRecordSeed)) break;
        Reader body{head.p, bodyEnd};
        if (type == kHeader) {
            if (header || body.Get(4) != kVersion) {
                foreign = !header;
                break;
            }
            generation = body.Get(8);
            header = true;
        } else if (!header || !Apply(records, type, body)) {
            break;
        }
        p = bodyEnd + 8;
    }
    return header;
}

void Line(const std::string& text) { ConsoleWriteLine(text); }

void NoteJournalMissing(const std::string& why) {
    JournalWarning("no run journal (" + why + "): if this run is interrupted, it cannot be finished later");
}

[[noreturn]] void JournalFailed(std::uint32_t where, int err) {
    ReportRunError(MapErrno(err, IoKind::Write), where, g_journal.folder.path + "/" + g_journal.file.name,
                   err);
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
    g_journal.durable = std::max(g_journal.durable, number);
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

// Waits for every running flush of the journal.
void Settle() {
    for (int lane = 0; lane < kJournalFlushLanes; ++lane) EndLane(lane);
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

// Writes what waits and starts its flush in the background on a free lane (waiting for
// the oldest flush when none is free), compacting the journal instead when it would outgrow
// its room (every flush of the old file waited for first).
void WriteOut() {
    const bool replace =
        g_journal.replaceNext || g_journal.file.size + g_journal.waiting.size() > g_journal.file.capacity;
    int lane = -1;
    if (replace) {
        Settle();
    } else if (g_journal.background && (lane = TakeEndedFlushes()) < 0) {
        lane = OldestLane();
        EndLane(lane);
    }
    ++g_journal.writeOuts;
    if (replace) {
        g_journal.replaceNext = false;
        std::vector<std::uint8_t> all;
        EncodeHeader(all);
        for (const FileRecord& r : g_journal.records) EncodeRecord(all, r);
        if (const int err = ReplaceJournal(g_journal.folder, g_journal.file, all.data(), all.size(),
                                           std::max<std::uint64_t>(kCapacity, 2 * all.size()));
            err != 0)
            JournalFailed(place::kJournalWrite, err);
        g_journal.durable = g_journal.writeOuts;  // the replacement is flushed already
    } else {
        if (const int err = AppendJournal(g_journal.file, g_journal.waiting.data(), g_journal.waiting.size());
            err != 0)
            JournalFailed(place::kJournalWrite, err);
        if (lane < 0) {
            if (const int err = FlushJournal(g_journal.file); err != 0)
                JournalFailed(place::kJournalFlush, err);
            g_journal.durable = g_journal.writeOuts;
        } else {
            if (const int err = StartJournalFlush(g_journal.file, lane); err != 0)
                JournalFailed(place::kJournalFlush, err);
            g_journal.flushing[lane] = g_journal.writeOuts;
        }
    }
    g_journal.waiting.clear();
    g_journal.waitingFinished = 0;
}

// Writes and flushes what waits, and waits for it.
void WriteAndFlush() {
    WriteOut();
    Settle();
}

// Starts the flush of what waits if a lane is free: records go out as early as they can,
// so that the chunk they stand for rarely waits for them. Two lanes: a record made while
// the flush before it runs need not wait for that one to end before its own starts (each
// waits behind the data's writes on the disk, longer than a chunk takes).
void WriteOutIfIdle() {
    if (TakeEndedFlushes() >= 0 && !g_journal.waiting.empty()) WriteOut();
}

// Waits until write-out `needed` is durable, writing it out first if it still waits.
void SettleUpTo(std::uint64_t needed) {
    for (int lane; g_journal.durable < needed && (lane = OldestLane()) >= 0;) EndLane(lane);
    if (g_journal.durable < needed) WriteAndFlush();
}

FileRecord& Current() { return g_journal.records[g_journal.current]; }

bool InPass() { return g_journal.on && g_journal.current < g_journal.records.size(); }

// Moves the committed offset over what the finished data flushes made durable.
void Commit(std::uint64_t end, const FeedbackRegister& feedback, std::uint64_t tailSum) {
    FileRecord& r = Current();
    if (end <= r.committed) return;
    r.committed = end;
    r.feedback = feedback;
    r.tailSum = tailSum;
    r.atVector = false;
    auto& zones = r.zones;
    zones.erase(std::remove_if(zones.begin(), zones.end(),
                               [&](const JournalZone& z) { return z.offset + z.length <= end; }),
                zones.end());
    EncodeCommit(g_journal.waiting, r);
    if (end >= g_journal.writtenEnd) g_journal.written = false;
}

void TakeFinishedFlushes(bool wait) {
    const std::uint64_t done = DataFlushesDone(g_run.dataFile, wait);
    std::vector<FlushTarget>& targets = g_journal.targets;
    while (!targets.empty() && targets.front().number <= done) {
        const FlushTarget& target = targets.front();
        Commit(target.end, target.block, target.tailSum);
        targets.erase(targets.begin());
    }
}

// Makes the data written so far durable now and commits it.
void FlushDataAndCommit() {
    if (!g_journal.written) return;
    StartBackgroundFlush(g_run.dataFile);
    const std::uint64_t started = DataFlushesStarted(g_run.dataFile);
    if (started > g_journal.flushesSeen) {
        g_journal.flushesSeen = started;
        g_journal.targets.push_back(
            {started, g_journal.writtenEnd, g_journal.writtenFeedback, g_journal.writtenTailSum});
        TakeFinishedFlushes(true);
        if (!g_journal.written) return;
    }
    // No flush in the background (or it failed, which the close reports): one now.
    if (const int err = FlushDataNow(g_run.dataFile); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, g_run.currentPath, err);
    g_journal.targets.clear();
    Commit(g_journal.writtenEnd, g_journal.writtenFeedback, g_journal.writtenTailSum);
}

void DropRecordAt(std::size_t index) {
    g_journal.records.erase(g_journal.records.begin() + static_cast<std::ptrdiff_t>(index));
    g_journal.positionsStale = true;
    if (g_journal.current != ~std::size_t{0} && g_journal.current > index) --g_journal.current;
}

void TakeOver(std::vector<FileRecord>& found) {
    for (FileRecord& r : found) {
        FileStamp now;
        const char* why = nullptr;
        if (StampPath(r.path, now) != 0)
            why = "the file is gone";
        else if (!SameIdentity(now, r.stamp) || now.size != r.stamp.size)
            why = "the file was replaced or changed length";
        else if (r.kind == RecordKind::Finished && (now.mtimeSeconds != r.stamp.mtimeSeconds ||
                                                    now.mtimeNanoseconds != r.stamp.mtimeNanoseconds))
            why = "the file was changed since";
        if (why != nullptr) {
            Line("Dropping the record of " + r.path + " from an interrupted run: " + why + ".");
            continue;
        }
        r.carried = true;
        PutInRun(std::move(r));
    }
}

// The checksums of the sector pieces of `length` bytes at `offset` held in `data`.
void SumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                std::vector<std::uint64_t>& sums) {
    sums.resize(PieceCount(offset, length));
    JournalSumSectors(data, offset, length, sums.data());
}

// The record of a file this run finished (its stamp taken since), written with the next flush.
void MarkFinished(FileRecord& r) {
    r.kind = RecordKind::Finished;
    r.zones.clear();
    r.carried = false;
    EncodeFinished(g_journal.waiting, r);
}

}  // namespace

std::size_t PieceCount(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return 0;
    const std::uint64_t first = offset / kSector;
    const std::uint64_t last = (offset + length - 1) / kSector;
    return static_cast<std::size_t>(last - first + 1);
}

void PieceBounds(std::uint64_t offset, std::uint64_t length, std::size_t i, std::uint64_t& start,
                 std::uint64_t& end) {
    const std::uint64_t sector = offset / kSector + i;
    start = std::max(offset, sector * kSector);
    end = std::min(offset + length, (sector + 1) * kSector);
}

void TailPiece(std::uint64_t offset, std::uint64_t& start) {
    start = offset == 0 ? 0 : (offset - 1) / kSector * kSector;
}

bool JournalOn() { return g_journal.on; }

void StartJournal() {
    if (JournalSwitchedOff()) return;
    std::string why;
    if (!OpenJournalFolder(g_journal.folder, why)) {
        NoteJournalMissing(why);
        return;
    }
    FingerprintSalt salt;
    if (!FillRandom(salt.data(), salt.size())) {
        NoteJournalMissing("no random numbers for the key fingerprint");
        return;
    }
    g_journal.keys = FingerprintKeys(salt, *g_run.tables, g_run.initVector);
    g_journal.seed = SectorChecksumSeed(salt, *g_run.tables, g_run.initVector);
    (void)LockJournalFolder(g_journal.folder);
    if (const int err = CreateJournal(g_journal.folder, g_journal.file, nullptr, 0, kCapacity); err != 0) {
        UnlockJournalFolder(g_journal.folder);
        NoteJournalMissing(g_journal.folder.path + ": " + std::strerror(err));
        return;
    }
    g_journal.on = true;
    std::vector<FoundJournal> stale;
    FindJournals(g_journal.folder, g_journal.file.name, stale);
    std::vector<FoundJournal*> taken;
    for (FoundJournal& s : stale) {
        if (s.unreadable)
            JournalWarning(g_journal.folder.path + "/" + s.name + ": cannot be read; it is left as it is");
        if (!s.taken) {
            ReleaseFoundJournal(s);
            continue;
        }
        std::vector<FileRecord> found;
        std::uint64_t generation = 0;
        bool foreign = false;
        if (!Replay(s.bytes, found, generation, foreign) && foreign) {
            // A journal of another version of the program: not ours to judge.
            ReleaseFoundJournal(s);
            continue;
        }
        g_journal.generation = std::max(g_journal.generation, generation + 1);
        TakeOver(found);
        taken.push_back(&s);
    }
    // What was taken over is on the disk in this run's journal before the old ones go.
    std::vector<std::uint8_t> all;
    EncodeHeader(all);
    for (const FileRecord& r : g_journal.records) EncodeRecord(all, r);
    int err = AppendJournal(g_journal.file, all.data(), all.size());
    if (err == EFBIG) {
        err = ReplaceJournal(g_journal.folder, g_journal.file, all.data(), all.size(), 2 * all.size());
    } else if (err == 0) {
        err = FlushJournal(g_journal.file);
    }
    if (err != 0) JournalFailed(place::kJournalWrite, err);
    for (FoundJournal* s : taken) RemoveFoundJournal(g_journal.folder, *s);
    UnlockJournalFolder(g_journal.folder);
}

void EndJournal() {
    if (!g_journal.on) return;
    Settle();
    std::vector<FileRecord> kept;
    std::copy_if(g_journal.records.begin(), g_journal.records.end(), std::back_inserter(kept),
                 [](const FileRecord& r) { return r.carried; });
    const bool needed = std::any_of(kept.begin(), kept.end(),
                                    [](const FileRecord& r) { return r.kind == RecordKind::InProgress; });
    if (!needed) {
        g_journal.removeAtEnd = true;
        return;
    }
    std::vector<std::uint8_t> all;
    EncodeHeader(all);
    for (const FileRecord& r : kept) EncodeRecord(all, r);
    if (const int err = ReplaceJournal(g_journal.folder, g_journal.file, all.data(), all.size(), all.size());
        err != 0)
        JournalFailed(place::kJournalWrite, err);
    for (const FileRecord& r : kept) {
        if (r.kind == RecordKind::InProgress)
            Line("Keeping the record of " + r.path + ", which an interrupted run left part rewritten.");
    }
    LeaveJournal(g_journal.file);
    g_journal.on = false;
}

void RemoveJournalAtEnd() {
    if (!g_journal.removeAtEnd) return;
    g_journal.removeAtEnd = false;
    // The run is done: a journal that stays only makes the same command skip every file.
    if (const int err = RemoveJournal(g_journal.folder, g_journal.file); err != 0)
        JournalWarning(g_journal.folder.path + "/" + g_journal.file.name +
                       ": cannot be removed: " + std::strerror(err));
    g_journal.on = false;
}

FileRecord* FindFileRecord(const FileStamp& stamp) { return g_journal.on ? FindInRun(stamp) : nullptr; }

void DropFileRecord(FileRecord* record, const char* why) {
    Line("Dropping the record of " + record->path + " from an interrupted run: " + why + ".");
    DropRecordAt(static_cast<std::size_t>(record - g_journal.records.data()));
}

std::uint64_t RecordSeed(const FileRecord& record) {
    return SectorChecksumSeed(record.keys.salt, *g_run.tables, g_run.initVector);
}

void JournalStartPass(std::uint64_t offset) {
    g_journal.current = ~std::size_t{0};
    if (!g_journal.on) return;
    FileRecord r;
    if (StampOpenFile(g_run.dataFile, r.stamp) != 0) return;  // cannot happen for an open file
    r.decrypting = g_run.decrypting;
    r.keys = g_journal.keys;
    r.path = AbsolutePath(g_run.currentPath);
    r.committed = offset;
    r.atVector = offset == 0;
    if (r.stamp.size > offset && r.stamp.size - offset > kBackgroundFrom) g_journal.background = true;
    if (offset != 0) {
        r.feedback = g_run.feedback;
        // The bytes before `offset` are rewritten and on the disk: read back for the check.
        std::uint64_t tail;
        TailPiece(offset, tail);
        std::uint8_t piece[512];
        const auto size = static_cast<std::size_t>(offset - tail);
        if (ReadAt(g_run.dataFile, piece, size, tail) == static_cast<long long>(size))
            r.tailSum = Checksum64(piece, size, g_journal.seed);
        WipeMemory(piece, sizeof piece);
    }
    FileRecord* same = &PutInRun(std::move(r));
    g_journal.current = static_cast<std::size_t>(same - g_journal.records.data());
    EncodeFileStart(g_journal.waiting, *same);
    g_journal.targets.clear();
    g_journal.flushesSeen = DataFlushesStarted(g_run.dataFile);
    g_journal.writtenEnd = offset;
    g_journal.written = false;
}

bool JournalWantsSums() { return InPass(); }

void JournalSumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                       std::uint64_t* sums) {
    const std::size_t count = PieceCount(offset, length);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t start, end;
        PieceBounds(offset, length, i, start, end);
        sums[i] = Checksum64(data + (start - offset), static_cast<std::size_t>(end - start), g_journal.seed);
    }
}

void JournalNoteOldBytes(int slot, const std::uint8_t* data, std::size_t length, std::uint64_t offset,
                         std::vector<std::uint64_t>& sums) {
    if (!InPass()) return;
    Slot& s = g_journal.slots[slot];
    s.offset = offset;
    s.length = length;
    if (length >= kBlockSize)
        std::memcpy(s.lastOld.data(), data + length - (length % kBlockSize) - kBlockSize, kBlockSize);
    if (length == 0) return;
    // Recorded at once: a chunk read ahead (decryption) goes with the flush for the chunk
    // before it, which halves the flushes. Recorded but not yet written is harmless: its
    // sectors all checksum as old.
    sums.resize(PieceCount(offset, length));
    JournalZone zone{offset, length, std::move(sums)};
    EncodeZone(g_journal.waiting, Current().stamp, zone);
    Current().zones.push_back(std::move(zone));
    // Its flush runs while the chunk is rewritten in memory, unless one still runs.
    WriteOutIfIdle();
    s.needs = g_journal.waiting.empty() ? g_journal.writeOuts : g_journal.writeOuts + 1;
}

void JournalBeforeWrite(int slot) {
    if (!InPass()) return;
    const Slot& s = g_journal.slots[slot];
    TakeFinishedFlushes(false);
    if (s.offset + s.length - Current().committed > kMaxHotZone) {
        TakeFinishedFlushes(true);
        if (s.offset + s.length - Current().committed > kMaxHotZone) FlushDataAndCommit();
    }
    // The chunk's zone must be on the disk before the chunk is written.
    SettleUpTo(s.needs);
}

void JournalAfterWrite(int slot, const std::uint8_t* written) {
    if (!InPass()) return;
    const Slot& s = g_journal.slots[slot];
    g_journal.writtenEnd = s.offset + s.length;
    g_journal.written = true;
    // The ciphertext block before the end: the new bytes when encrypting, the old ones when
    // decrypting. Only a file's last chunk can end in a short block, and nothing follows it.
    if (g_run.decrypting)
        g_journal.writtenFeedback = s.lastOld;
    else if (s.length >= kBlockSize)
        std::memcpy(g_journal.writtenFeedback.data(), written + s.length - kBlockSize, kBlockSize);
    std::uint64_t tail;
    TailPiece(g_journal.writtenEnd, tail);
    tail = std::max(tail, s.offset);
    g_journal.writtenTailSum = Checksum64(
        written + (tail - s.offset), static_cast<std::size_t>(g_journal.writtenEnd - tail), g_journal.seed);
    const std::uint64_t started = DataFlushesStarted(g_run.dataFile);
    if (started > g_journal.flushesSeen) {
        g_journal.flushesSeen = started;
        g_journal.targets.push_back(
            {started, g_journal.writtenEnd, g_journal.writtenFeedback, g_journal.writtenTailSum});
    }
}

void JournalFinishFile() {
    if (!InPass()) return;
    FileRecord& r = Current();
    FileStamp now;
    if (StampOpenFile(g_run.dataFile, now) == 0) r.stamp = now;
    MarkFinished(r);
    ++g_journal.waitingFinished;
    g_journal.current = ~std::size_t{0};
}

void JournalAfterFile() {
    g_journal.current = ~std::size_t{0};
    if (!g_journal.on || g_journal.waiting.empty()) return;
    if (BreakCount() > 0 || g_journal.waitingFinished >= kMaxWaitingFinished) WriteAndFlush();
}

void JournalSectorSums(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& sums) {
    sums.clear();
    if (g_journal.on) SumSectors(data, 0, length, sums);
}

void JournalRecordWholePass(const FileStamp& stamp, const std::string& path,
                            std::vector<std::uint64_t>& sums) {
    if (!g_journal.on) return;
    FileRecord r;
    r.stamp = stamp;
    r.decrypting = g_run.decrypting;
    r.keys = g_journal.keys;
    r.path = AbsolutePath(path);
    FileRecord& put = PutInRun(std::move(r));
    EncodeFileStart(g_journal.waiting, put);
    if (stamp.size == 0) return;
    JournalZone zone{0, stamp.size, std::move(sums)};
    EncodeZone(g_journal.waiting, put.stamp, zone);
    put.zones.push_back(std::move(zone));
}

void JournalWriteRecords() {
    if (!g_journal.on || (g_journal.waiting.empty() && !g_journal.replaceNext)) return;
    WriteAndFlush();
}

void JournalWholePassFinished(const FileStamp& stamp) {
    FileRecord* r = g_journal.on ? FindInRun(stamp) : nullptr;
    if (r == nullptr) return;
    r->stamp = stamp;
    MarkFinished(*r);
}

void JournalAfterBatch() {
    if (!g_journal.on) return;
    if (g_journal.replaceNext || (!g_journal.waiting.empty() && BreakCount() > 0)) WriteAndFlush();
}

void JournalForgetWholePass(const FileStamp& stamp) {
    FileRecord* r = g_journal.on ? FindInRun(stamp) : nullptr;
    if (r == nullptr) return;
    DropRecordAt(static_cast<std::size_t>(r - g_journal.records.data()));
    g_journal.replaceNext = true;
}
