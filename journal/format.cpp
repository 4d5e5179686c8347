/*
 * Turns file records into framed bytes and reads them back. Going out, an Encode function builds a
 * body with the Put helpers, Record sets type and length before it, and FrameWriteOut wraps a run
 * of records with filler and checks. Coming back, ReplayJournal steps from frame to frame with
 * WholeFrame, ApplyBody splits a body into records, and Apply changes the JournalRecords set that
 * the frames build up in turn. The field order in the Encode functions must match the order of the
 * reads in Apply.
 */
#include "journal/format.h"

#include <algorithm>
#include <cstring>

#include "journal/sectors.h"
#include "keys/checksum64.h"

namespace {

// The frame's fields follow each other as the table in format.h lays them out.
static_assert(kFrameNumberAt == 4 && kFrameDurableAt == kFrameNumberAt + 8 &&
              kFrameRoomAt == kFrameDurableAt + 8 && kFrameBodySizeAt == kFrameRoomAt + 8 &&
              kFrameHeadCheckAt == kFrameBodySizeAt + 4 && kFrameHead == kFrameHeadCheckAt + 4);
// EncodeZone reserves by the first, and ApplyBody steps over a record's head by the second, while
// Record writes that head as 1 + 4 bytes: the numbers have to agree with what is put.
static_assert(kZoneFixed == 36 && kRecordHead == 5);

// Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes gives 34 12. Bits above
// the given width are dropped, so the value must fit it.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutBytes(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
}

// Goes from the highest byte down so that the first byte ends lowest: 34 12 gives 0x1234. It
// checks no bounds; the caller must know that the bytes are there.
std::uint64_t Load(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A bounded cursor over one record's body. A read past the end moves nothing and clears `ok`,
// which is not set again, so a caller may read several fields in a row and test `ok` once before
// it relies on them.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool ok = true;
    std::uint64_t Get(int bytes) {
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        const std::uint64_t v = Load(p, bytes);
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

// A record: its type, the length of its body, the body.
void Record(std::vector<std::uint8_t>& out, JournalRecordType type, const std::vector<std::uint8_t>& body) {
    Put(out, type, 1);
    Put(out, body.size(), 4);
    PutBytes(out, body.data(), body.size());
}

void PutIdentity(std::vector<std::uint8_t>& body, const FileStamp& stamp) {
    Put(body, stamp.volume, 8);
    Put(body, stamp.inode, 8);
}

void PutKeys(std::vector<std::uint8_t>& body, const FileRecord& r) {
    Put(body, r.decrypting ? 1 : 0, 1);
    PutBytes(body, r.keys.salt.data(), r.keys.salt.size());
    PutBytes(body, r.keys.digest.data(), r.keys.digest.size());
    // The length goes first because the path has no terminator; GetKeys needs it to find the
    // path's end.
    Put(body, r.path.size(), 4);
    PutBytes(body, reinterpret_cast<const std::uint8_t*>(r.path.data()), r.path.size());
}

// What a start and a finished record open with: the identity, device, length, pass and keys.
void PutFileHead(std::vector<std::uint8_t>& body, const FileRecord& r) {
    PutIdentity(body, r.stamp);
    Put(body, r.stamp.device, 8);
    Put(body, r.stamp.size, 8);
    Put(body, r.pass, 4);
    PutKeys(body, r);
}

void GetKeys(Reader& in, FileRecord& r) {
    r.decrypting = in.Get(1) != 0;
    in.GetBytes(r.keys.salt.data(), r.keys.salt.size());
    in.GetBytes(r.keys.digest.data(), r.keys.digest.size());
    const std::size_t pathSize = static_cast<std::size_t>(in.Get(4));
    // The length comes from the bytes read, so it is held against what is left before the path is
    // copied; otherwise a wrong length would read past the body.
    if (!in.ok || static_cast<std::size_t>(in.end - in.p) < pathSize) {
        in.ok = false;
        return;
    }
    r.path.assign(reinterpret_cast<const char*>(in.p), pathSize);
    in.p += pathSize;
}

// A zone that reaches past `committed` stays whole: with committed at 1024, a zone 512 .. 1024
// goes and one 512 .. 1536 is kept. The order of those kept does not change.
void DropZonesBelow(FileRecord& r) {
    auto& zones = r.zones;
    zones.erase(std::remove_if(zones.begin(), zones.end(),
                               [&](const JournalZone& z) { return z.offset + z.length <= r.committed; }),
                zones.end());
}

// Applies one record to the set. False for a record that makes no sense.
bool Apply(JournalRecords& set, JournalRecordType type, Reader in) {
    FileStamp id;
    id.volume = in.Get(8);
    id.inode = in.Get(8);
    if (!in.ok) return false;
    if (type == kRecordForget) {
        // Forgetting an identity the set does not hold changes nothing and is still accepted.
        RemoveRecord(set, id);
        return in.p == in.end;
    }
    if (type == kRecordStart || type == kRecordFinished) {
        // Built from nothing and then put in place of the earlier record, so a new start does not
        // inherit the zones or the commit of the one before it.
        FileRecord r;
        r.stamp = id;
        r.stamp.device = in.Get(8);
        r.stamp.size = in.Get(8);
        r.pass = static_cast<std::uint32_t>(in.Get(4));
        GetKeys(in, r);
        if (type == kRecordFinished) {
            r.kind = RecordKind::Finished;
            r.contentSum = in.Get(8);
        } else {
            r.committed = in.Get(8);
            r.atVector = in.Get(1) != 0;
            in.GetBytes(r.feedback.data(), r.feedback.size());
            r.tailSum = in.Get(8);
            r.committedDigest = in.Get(8);
        }
        // In a finished record `committed` is still its default 0, so the last test matters for a
        // start alone.
        if (!in.ok || in.p != in.end || r.pass == 0 || r.committed > r.stamp.size) return false;
        PutRecord(set, std::move(r));
        return true;
    }
    FileRecord* existing = FindRecord(set, id);
    // Zones and commits add to a pass under way, so without a start there is nothing to add to,
    // and a finished record takes no more.
    if (existing == nullptr || existing->kind != RecordKind::InProgress) return false;
    if (type == kRecordZone) {
        JournalZone z;
        z.offset = in.Get(8);
        z.length = in.Get(8);
        const std::size_t count = static_cast<std::size_t>(in.Get(4));
        // The count is checked before it sizes the vector, so a wrong one cannot ask for memory
        // the body does not back. A zone at offset 100 of length 1000 is cut at 512 and 1024: 3
        // pieces, so 24 bytes must be left.
        if (!in.ok || count != PieceCount(z.offset, z.length) ||
            static_cast<std::size_t>(in.end - in.p) != count * 8)
            return false;
        z.sums.resize(count);
        std::generate(z.sums.begin(), z.sums.end(), [&] { return in.Get(8); });
        existing->zones.push_back(std::move(z));
        return in.ok;
    }
    if (type == kRecordCommit) {
        existing->committed = in.Get(8);
        in.GetBytes(existing->feedback.data(), existing->feedback.size());
        existing->tailSum = in.Get(8);
        existing->committedDigest = in.Get(8);
        // A commit has no field for this: its feedback is taken as the ciphertext block before the
        // new `committed`.
        existing->atVector = false;
        // Has to come after `committed` is set, since that is the bound the zones are dropped by.
        DropZonesBelow(*existing);
        return in.ok && in.p == in.end && existing->committed <= existing->stamp.size;
    }
    return false;
}

// The records of one write-out's body. False when one makes no sense.
bool ApplyBody(JournalRecords& set, const std::uint8_t* p, const std::uint8_t* end, bool& header,
               std::uint64_t& generation, bool& foreign) {
    while (p < end) {
        if (static_cast<std::size_t>(end - p) < kRecordHead) return false;
        const auto type = static_cast<JournalRecordType>(p[0]);
        const std::size_t size = static_cast<std::size_t>(Load(p + 1, 4));
        p += kRecordHead;
        // With this test passed, the reader below spans bytes that lie within the body.
        if (static_cast<std::size_t>(end - p) < size) return false;
        Reader body{p, p + size};
        if (type == kRecordFiller) {
            // Filler that keeps a write-out from ending in the first bytes of a sector.
        } else if (type == kRecordHeader) {
            const std::uint64_t version = body.Get(4);
            // Tested before the rest of the record is read, since another version may lay it out
            // differently. `foreign` lets ReplayJournal tell this false from that of a broken
            // record.
            if (version != kJournalVersion) {
                foreign = true;
                return false;
            }
            generation = std::max(generation, body.Get(8));
            header = true;
        } else if (!header || !Apply(set, type, body)) {
            return false;
        }
        p += size;
    }
    return true;
}

// The check of a frame's head, so that its length is trusted before the frame is known whole.
std::uint64_t HeadCheck(const std::uint8_t* head) {
    // Cut to 32 bits because the field has 4 bytes; the full sum would not match what HeadChecks
    // loads.
    return Checksum64(head, kFrameHeadCheckAt, kHeadSeed) & 0xFFFFFFFFu;
}
bool HeadChecks(const std::uint8_t* p) { return Load(p + kFrameHeadCheckAt, 4) == HeadCheck(p); }

// True when a whole frame stands at `at`: its fields in `number`, `durable`, `room` and the
// extent of its body.
bool WholeFrame(const std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t& number,
                std::uint64_t& durable, std::uint64_t& room, std::size_t& bodySize) {
    const std::uint8_t* p = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    // The room for a head and a tail is made sure of first: the reads of the head need it, and the
    // subtraction further down would wrap around without it.
    if (left < kFrameHead + kFrameTail || Load(p, 4) != kFrameMagic) return false;
    if (!HeadChecks(p)) return false;
    bodySize = static_cast<std::size_t>(Load(p + kFrameBodySizeAt, 4));
    // Bounds the body before the checksum runs over it. Written as a subtraction from `left`, so
    // that no sum can overflow.
    if (left - kFrameHead - kFrameTail < bodySize) return false;
    if (Load(p + kFrameHead + bodySize, 8) != Checksum64(p, kFrameHead + bodySize, kFrameSeed)) return false;
    number = Load(p + kFrameNumberAt, 8);
    durable = Load(p + kFrameDurableAt, 8);
    room = Load(p + kFrameRoomAt, 8);
    return true;
}

bool AllZero(const std::uint8_t* p, std::size_t size) {
    return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

// True when the bytes at `at` are what a write-out torn by a crash leaves: nothing but
// zeros, or a frame head whose extent holds a sector of zeros (one never written). A frame
// that reaches past the file's end is not: its room was on the disk before it was written.
bool TornAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::uint8_t* p = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    // The bytes from `at` to the end of its sector, or to the file's end if that is nearer: at
    // 1000 that is 24 bytes, up to 1024.
    const std::size_t firstEnd = std::min<std::size_t>(left, (at / kJournalSector + 1) * kJournalSector - at);
    if (AllZero(p, firstEnd)) return true;  // its first sector never reached the disk
    if (left < kFrameHead || Load(p, 4) != kFrameMagic || !HeadChecks(p)) return false;
    const std::size_t extent =
        kFrameHead + static_cast<std::size_t>(Load(p + kFrameBodySizeAt, 4)) + kFrameTail;
    if (extent > left) return false;
    // Every later sector holds 8 bytes of the frame at least (FrameWriteOut pads it so): a
    // flipped frame shows no such run of zeros but for a chance of 2^-64.
    for (std::size_t start = (at / kJournalSector + 1) * kJournalSector; start < at + extent;
         start += kJournalSector) {
        // Stops at the frame's own end, so that the zeros filled in ahead, after a frame ending in
        // mid-sector, are not looked at.
        const std::size_t stop = std::min<std::size_t>(at + extent, start + kJournalSector);
        if (AllZero(bytes.data() + start, stop - start)) return true;
    }
    return false;
}

// True when a whole frame after `from` says write-out `number` was on the disk (Invariant 11:
// a torn write-out that a later one vouches for is damage).
bool LaterFrameVouchesFor(const std::vector<std::uint8_t>& bytes, std::size_t from, std::uint64_t number) {
    // The magic's bytes in the order Put writes them, lowest first, so that the search compares
    // them as they stand in the file.
    const std::uint8_t magic[4] = {kFrameMagic & 0xFF, kFrameMagic >> 8 & 0xFF, kFrameMagic >> 16 & 0xFF,
                                   kFrameMagic >> 24};
    for (auto it = bytes.begin() + static_cast<std::ptrdiff_t>(from);;) {
        it = std::search(it, bytes.end(), magic, magic + 4);
        if (it == bytes.end()) return false;
        const auto at = static_cast<std::size_t>(it - bytes.begin());
        std::uint64_t n, durable, room;
        std::size_t body;
        if (WholeFrame(bytes, at, n, durable, room, body) && durable >= number) return true;
        // Moves on by one byte and not by a frame: the magic may turn up inside other bytes, where
        // no length can be relied on.
        ++it;
    }
}

}  // namespace

// Folds 16 bytes of identity into 8, so two files may share a key. FindRecord and RemoveRecord
// therefore compare the whole identity after the lookup.
std::uint64_t IdentityKey(const FileStamp& stamp) {
    return stamp.volume * 0x9E3779B97F4A7C15ULL ^ stamp.inode;
}

bool SameIdentity(const FileStamp& a, const FileStamp& b) {
    return a.volume == b.volume && a.inode == b.inode;
}

std::uint64_t JournalContentSum(std::uint64_t length, const std::uint8_t* head, const std::uint8_t* tail,
                                std::uint64_t seed) {
    // Head and tail may overlap: with 5000 bytes they cover 0 .. 4096 and 904 .. 5000, and at 4096
    // or less both are the whole file. The length goes into the seed, and the head's sum seeds the
    // tail's, so the result depends on the order of the two.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kContentPiece));
    const std::uint64_t first = Checksum64(head, piece, seed ^ length);
    const std::uint64_t last = Checksum64(tail, piece, first);
    return first ^ (last * 0x9E3779B97F4A7C15ULL);
}

void EncodeHeader(std::vector<std::uint8_t>& out, std::uint64_t generation) {
    std::vector<std::uint8_t> body;
    Put(body, kJournalVersion, 4);
    Put(body, generation, 8);
    Record(out, kRecordHeader, body);
}

void EncodeStart(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutFileHead(body, r);
    Put(body, r.committed, 8);
    Put(body, r.atVector ? 1 : 0, 1);
    PutBytes(body, r.feedback.data(), r.feedback.size());
    Put(body, r.tailSum, 8);
    Put(body, r.committedDigest, 8);
    Record(out, kRecordStart, body);
}

void EncodeZone(std::vector<std::uint8_t>& out, const FileStamp& stamp, const JournalZone& zone) {
    std::vector<std::uint8_t> body;
    body.reserve(kZoneFixed + 8 * zone.sums.size());
    PutIdentity(body, stamp);
    Put(body, zone.offset, 8);
    Put(body, zone.length, 8);
    Put(body, zone.sums.size(), 4);
    for (const std::uint64_t sum : zone.sums) Put(body, sum, 8);
    Record(out, kRecordZone, body);
}

// Holds just what moves as a pass goes on; path, keys and length stay as the start gave them, so
// the start must come earlier in the journal.
void EncodeCommit(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, r.stamp);
    Put(body, r.committed, 8);
    PutBytes(body, r.feedback.data(), r.feedback.size());
    Put(body, r.tailSum, 8);
    Put(body, r.committedDigest, 8);
    Record(out, kRecordCommit, body);
}

void EncodeFinished(std::vector<std::uint8_t>& out, const FileRecord& r) {
    std::vector<std::uint8_t> body;
    PutFileHead(body, r);
    Put(body, r.contentSum, 8);
    Record(out, kRecordFinished, body);
}

void EncodeForget(std::vector<std::uint8_t>& out, const FileStamp& stamp) {
    std::vector<std::uint8_t> body;
    PutIdentity(body, stamp);
    Record(out, kRecordForget, body);
}

void EncodeRecord(std::vector<std::uint8_t>& out, const FileRecord& r) {
    if (r.kind == RecordKind::Finished) {
        EncodeFinished(out, r);
        return;
    }
    // The start goes first: on replay Apply refuses a zone whose identity has no record in
    // progress.
    EncodeStart(out, r);
    for (const JournalZone& z : r.zones) EncodeZone(out, r.stamp, z);
}

void FrameWriteOut(std::vector<std::uint8_t>& out, std::uint64_t number, std::uint64_t durable,
                   std::uint64_t room, const std::uint8_t* body, std::size_t size, std::uint64_t at) {
    const std::size_t start = out.size();
    // Invariant 11 (journal/journal.h): where it would end in its last sector, fewer than 8
    // bytes there, or too few left for the next frame's head, get a filler record (of 5 bytes
    // at least).
    const auto endsAt = static_cast<std::size_t>((at + kFrameHead + size + kFrameTail) % kJournalSector);
    std::size_t padding = 0;
    if (endsAt != 0 && endsAt < kSectorShare) {
        padding = std::max<std::size_t>(kRecordHead, kSectorShare - endsAt);
    } else if (endsAt > kJournalSector - kFrameHead) {
        padding = kJournalSector - endsAt;  // up to the sector's end
        // An end at 500 gets 12 bytes and stops at the sector's end. At 509 the 3 bytes left
        // cannot hold a filler record, so it gets 11 and ends 8 bytes into the next sector.
        if (padding < kRecordHead) padding += kSectorShare;
    }
    out.reserve(start + kFrameHead + size + padding + kFrameTail);
    Put(out, kFrameMagic, 4);
    Put(out, number, 8);
    Put(out, durable, 8);
    Put(out, room, 8);
    Put(out, size + padding, 4);
    // Must follow the body length, which it covers with the filler counted in: TornAt relies on
    // that length even when the rest of the frame is broken.
    Put(out, HeadCheck(out.data() + start), 4);
    PutBytes(out, body, size);
    if (padding != 0) {
        Put(out, kRecordFiller, 1);
        Put(out, padding - kRecordHead, 4);
        out.insert(out.end(), padding - kRecordHead, kFillerByte);
    }
    // Computed before Put makes `out` longer, so it covers head, body and filler but not itself.
    // It starts at `start`, since `out` may already hold other bytes.
    Put(out, Checksum64(out.data() + start, out.size() - start, kFrameSeed), 8);
}

FileRecord& PutRecord(JournalRecords& set, FileRecord&& r) {
    if (FileRecord* same = FindRecord(set, r.stamp)) {
        *same = std::move(r);
        // The record keeps its index, so `where` needs no change. The reference returned here or
        // below holds until the vector grows or records are moved.
        return *same;
    }
    // The key and index are taken before the push, which moves `r` away and makes the vector
    // longer.
    set.where[IdentityKey(r.stamp)] = set.records.size();
    set.records.push_back(std::move(r));
    return set.records.back();
}

void RemoveRecord(JournalRecords& set, const FileStamp& stamp) {
    const auto it = set.where.find(IdentityKey(stamp));
    if (it == set.where.end() || !SameIdentity(set.records[it->second].stamp, stamp)) return;
    const std::size_t index = it->second;
    set.where.erase(it);
    // The last record fills the gap, so nothing else shifts: taking A out of A, B, C leaves C, B,
    // and C's index becomes 0. When the record is itself the last, this is passed over, or its key
    // would be put back.
    if (index + 1 != set.records.size()) {
        set.records[index] = std::move(set.records.back());
        set.where[IdentityKey(set.records[index].stamp)] = index;
    }
    set.records.pop_back();
}

// The pointer is good until a PutRecord or RemoveRecord on the same set, either of which may move
// records.
FileRecord* FindRecord(JournalRecords& set, const FileStamp& stamp) {
    const auto it = set.where.find(IdentityKey(stamp));
    if (it == set.where.end()) return nullptr;
    FileRecord& r = set.records[it->second];
    return SameIdentity(r.stamp, stamp) ? &r : nullptr;
}

ReplayResult ReplayJournal(const std::vector<std::uint8_t>& bytes, bool judge, JournalRecords& out,
                           std::uint64_t& lastNumber, std::uint64_t& generation, std::string& why) {
    bool header = false;
    bool foreign = false;
    // Looked at before the frames, because WholeFrame would refuse this magic and the journal
    // would pass for torn, damaged or empty.
    if (bytes.size() >= 4 && Load(bytes.data(), 4) == kFirstVersionMagic) return ReplayResult::Foreign;
    std::uint64_t room = 0;  // the most room any write-out said the file had
    std::size_t at = 0;
    lastNumber = 0;
    for (;;) {
        std::uint64_t number, durable, frameRoom;
        std::size_t body;
        if (at >= bytes.size() || !WholeFrame(bytes, at, number, durable, frameRoom, body)) break;
        // The first frame may have any number, as 0 stands for none read yet. After 7 comes 8; a 9
        // there means that 8 is missing.
        if (lastNumber != 0 && number != lastNumber + 1) {
            if (!judge) break;
            why = "write-out " + std::to_string(lastNumber + 1) + " is missing";
            return ReplayResult::Damaged;
        }
        const std::uint8_t* start = bytes.data() + at + kFrameHead;
        if (!ApplyBody(out, start, start + body, header, generation, foreign)) {
            if (foreign) return ReplayResult::Foreign;
            why = "write-out " + std::to_string(number) + " holds a record that cannot be followed";
            return ReplayResult::Damaged;
        }
        lastNumber = number;
        room = std::max(room, frameRoom);
        at += kFrameHead + body + kFrameTail;
    }
    if (judge) {
        if (at < bytes.size() && !TornAt(bytes, at)) {
            why = "bytes at offset " + std::to_string(at) + " are neither a record nor empty";
            return ReplayResult::Damaged;
        }
        // If 7 was the last whole frame, a later one with durable 8 or more proves that 8 had been
        // stored. One that says 7 proves nothing, and the torn 8 is accepted.
        if (at < bytes.size() && LaterFrameVouchesFor(bytes, at + 1, lastNumber + 1)) {
            why = "write-out " + std::to_string(lastNumber + 1) + " was on the disk and is damaged";
            return ReplayResult::Damaged;
        }
        // A file cut off at a frame's end would read as whole; the largest room seen shows the
        // loss, as with 4096 bytes left of 8192.
        if (bytes.size() < room) {
            why = "it is shorter than it was written (" + std::to_string(bytes.size()) + " of " +
                  std::to_string(room) + " bytes)";
            return ReplayResult::Damaged;
        }
    }
    if (header) return ReplayResult::Whole;
    // Whole frames without a header can have held nothing but filler, since ApplyBody refuses
    // other records before one.
    if (judge || lastNumber != 0) {
        why = "it holds no header";
        return ReplayResult::Damaged;
    }
    return ReplayResult::Empty;
}
