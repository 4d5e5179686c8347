// The run journal's bytes: what a record holds, how records are framed on the disk, and how
// a journal is read back. No I/O: the journal's protocol (journal/journal.h) decides what to
// record and when; the write-outs (journal/write_out.h) frame and flush what it records; the
// store (journal/store.h) keeps the bytes. The sector pieces and their checksums that the
// records hold: journal/sectors.h.
//
// THE JOURNAL FILE
//
// A journal file is a run of write-out frames followed by zeros (the file is filled with
// zeros ahead of what is appended, and those zeros are on the disk before anything is
// written into them). Every integer is little-endian and unsigned; sizes are in bytes;
// "bytes a .. b" are those from a up to, not including, b.
//
// THE WRITE-OUT FRAME
//
//   offset  size  field                                           constant
//   0       4     magic 0x4F4A5654 ("TVJO")                       kFrameMagic
//   4       8     number: write-outs are numbered 1, 2, 3 ...     kFrameNumberAt
//                 within a journal, one more each time
//   12      8     durable: the highest number known to be on the  kFrameDurableAt
//                 disk when this one was made (a whole journal
//                 written anew names the one before its own)
//   20      8     room: the length the file had on the disk, its  kFrameRoomAt
//                 zeros ahead included, when this one was made
//   28      4     body length B (its filler included)             kFrameBodySizeAt
//   32      4     head check: the low 32 bits of Checksum64 of    kFrameHeadCheckAt
//                 bytes 0 .. 32 under kHeadSeed (kFrameSeed xor 1)
//   36      B     body: records                                   kFrameHead
//   36+B    8     Checksum64 of bytes 0 .. 36+B under kFrameSeed  kFrameTail
//                 0x746F6C76616E6578 ("tolvanex")
//
// The head check lets a reader trust B before it knows the frame whole.
//
// THE RECORDS
//
// A body is a run of records, each a type byte, a 4-byte length L and L bytes
// (kRecordHead = 5 bytes before the L). In the fields below V is a file's identity, its
// file system's id (8) and its inode (8) (kIdentitySize); K is a pass's keys: direction (1:
// 0 encrypt, 1 decrypt), key fingerprint salt (16) and digest (32), path length P (4) and
// the P bytes of the absolute path (not terminated). A record holds its fields in this
// order and nothing after them (of a header, the reader takes the version and generation
// and passes over any bytes after them):
//
//   type  record    fields
//   1     header    version (4, kJournalVersion, now 2), generation (8: 1, or one more than
//                   the highest in the journals of ended runs this run has read): the first
//                   record of a journal
//   2     start     V, device (8), length (8), pass (4, from 1), K, committed (8),
//                   at vector (1: 1 when the feedback at `committed` is the run's vector),
//                   feedback (16), tail checksum (8), committed digest (8)
//   3     zone      V, offset (8), length (8), count N (4: PieceCount(offset, length)),
//                   N sector checksums (8 each) (kZoneFixed = 36 bytes before them)
//   4     commit    V, committed (8), feedback (16), tail checksum (8), committed digest (8)
//   5     finished  V, device (8), length (8), pass (4, from 1), K, content checksum (8)
//   6     forget    V: the record of V is taken back (its pass never began)
//   7     filler    any bytes (kFillerByte, 0xFF, when written): a write-out that would end
//                   in the first kSectorShare (8) bytes of a sector, or leave too little of
//                   its last sector for the next one's head, is made longer by one, so that
//                   every sector after its first holds 8 bytes of it at least (the
//                   checksum's 8 bytes can then tell a sector never written from one that
//                   holds zeros by chance) and no head is split between two sectors (a head
//                   is then lost or kept whole)
//
// The checksums are those of journal/sectors.h, under the seed of the keys the record was
// made with: a sector checksum is Checksum64 of one sector piece of the old contents; the
// tail checksum covers the rewritten piece before `committed` (TailPiece); the committed
// digest is the wrapping sum of JournalSectorDigest over the whole rewritten sectors before
// `committed`; the content checksum is JournalContentSum of the file as its pass left it.
//
// A later record of an identity replaces the earlier (start, finished) or adds to it (zone,
// commit: a commit drops the zones that end at or before its `committed`). A zone or a
// commit follows a start of its identity; a header comes before every other record but
// filler.
//
// THE VERSION RULE
//
// A header whose version is not kJournalVersion, and a journal that opens with the first
// version's magic 0x524A5654 ("TVJR", kFirstVersionMagic, in place of kFrameMagic), were
// written by another version of the program: the reader does not guess at them
// (ReplayResult::Foreign). The run that finds one leaves it as it is and, like a damaged
// journal, rewrites no file while it is there (it cannot tell which files it covers),
// saying so on standard error.
//
// READING BACK
//
// Reading stops at the first frame that is not whole: too short for its head or its length,
// another magic, a head that does not check, or a wrong checksum. A frame that is not whole
// is a write-out torn by a crash when one of its 512-byte sectors holds only zeros where the
// frame should be (a sector never written) and no later frame says it was on the disk; anything else (a
// frame with every sector present but a wrong checksum, a frame number out of order, a file
// shorter than a frame says it held, bytes that are neither zeros nor a frame, a later frame
// that says a torn one was on the disk) is damage. A whole frame whose body holds a record
// that makes no sense (a record cut short by the body's end, a type not in the table, a
// record before the header, fields left over or missing, a pass of 0, a committed offset
// past the length, a zone whose count is not its pieces', a zone or commit of an identity
// that holds no start, or a finished one) is damage too, at once, even where torn frames
// are not judged (ReplayResult::Damaged). So is a journal with no header where it is judged;
// one not judged is empty when it holds no whole frame. A damaged journal of a run that has
// ended cannot prove the state of its files: nothing it may cover is rewritten while it is
// there (journal/runs.cpp). Of a run still going, the records read before the damage are
// left alone with the rest of that run's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cipher/types.h"
#include "journal/store.h"
#include "keys/key_fingerprint.h"

// The frame (THE WRITE-OUT FRAME above).
inline constexpr std::uint32_t kFrameMagic = 0x4F4A5654;            // "TVJO" little-endian
inline constexpr std::uint32_t kFirstVersionMagic = 0x524A5654;     // "TVJR": the first version's
inline constexpr std::uint64_t kFrameSeed = 0x746F6C76616E6578ULL;  // "tolvanex"
inline constexpr std::uint64_t kHeadSeed = kFrameSeed ^ 1;
inline constexpr std::size_t kFrameNumberAt = 4;
inline constexpr std::size_t kFrameDurableAt = 12;
inline constexpr std::size_t kFrameRoomAt = 20;
inline constexpr std::size_t kFrameBodySizeAt = 28;
inline constexpr std::size_t kFrameHeadCheckAt = 32;
inline constexpr std::size_t kFrameHead = 36;  // where the body starts
inline constexpr std::size_t kFrameTail = 8;   // the checksum after the body

// The records (THE RECORDS above).
inline constexpr std::uint32_t kJournalVersion = 2;
inline constexpr std::size_t kRecordHead = 5;                         // type (1) and length (4)
inline constexpr std::size_t kIdentitySize = 16;                      // V
inline constexpr std::size_t kZoneFixed = kIdentitySize + 8 + 8 + 4;  // V, offset, length, count
inline constexpr std::size_t kSectorShare = 8;  // the least of a frame in each later sector
inline constexpr std::uint8_t kFillerByte = 0xFF;

enum JournalRecordType : std::uint8_t {
    kRecordHeader = 1,
    kRecordStart = 2,
    kRecordZone = 3,
    kRecordCommit = 4,
    kRecordFinished = 5,
    kRecordForget = 6,
    kRecordFiller = 7,
};

// The checksums of one rewritten range, as recorded before it was written. Its sectors are
// the pieces between multiples of 512 within [offset, offset + length).
struct JournalZone {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint64_t> sums;
};

enum class RecordKind { InProgress, Finished };

// What the journal knows of one file.
struct FileRecord {
    RecordKind kind = RecordKind::InProgress;
    FileStamp stamp;         // volume, inode, device, length
    std::uint32_t pass = 1;  // which of the command's passes over the file, from 1
    bool decrypting = false;
    KeyFingerprint keys;
    std::string path;                   // absolute
    std::uint64_t committed = 0;        // in progress: every byte before it rewritten and durable
    bool atVector = true;               // the feedback at `committed` is the run's vector (offset 0)
    FeedbackRegister feedback{};        // else the ciphertext block before `committed`
    std::uint64_t tailSum = 0;          // checksum of the (rewritten) sector piece before `committed`
    std::uint64_t committedDigest = 0;  // JournalSectorDigest of the rewritten bytes before `committed`
    std::uint64_t contentSum = 0;       // finished: JournalContentSum of the file as the pass left it
    std::vector<JournalZone> zones;     // in progress: from `committed` on, in order
    bool carried = false;               // taken over from an interrupted run, not dealt with yet
};

// The identity a record is looked up by.
std::uint64_t IdentityKey(const FileStamp& stamp);
bool SameIdentity(const FileStamp& a, const FileStamp& b);

// The content checksum of a file of `length` bytes whose first min(length, 4096) bytes are
// `head` and last min(length, 4096) bytes are `tail`: what a finished record recognises the
// file by.
inline constexpr std::size_t kContentPiece = 4096;
std::uint64_t JournalContentSum(std::uint64_t length, const std::uint8_t* head, const std::uint8_t* tail,
                                std::uint64_t seed);

// Appends a record's body, framed as a record of the body (not yet a write-out), to `out`.
void EncodeHeader(std::vector<std::uint8_t>& out, std::uint64_t generation);
void EncodeStart(std::vector<std::uint8_t>& out, const FileRecord& r);
void EncodeZone(std::vector<std::uint8_t>& out, const FileStamp& stamp, const JournalZone& zone);
void EncodeCommit(std::vector<std::uint8_t>& out, const FileRecord& r);
void EncodeFinished(std::vector<std::uint8_t>& out, const FileRecord& r);
void EncodeForget(std::vector<std::uint8_t>& out, const FileStamp& stamp);
// A start and its zones, or a finished record.
void EncodeRecord(std::vector<std::uint8_t>& out, const FileRecord& r);

// Appends the write-out frame numbered `number` around `body` to `out`, to be written at
// offset `at` of the journal file; `durable` and `room` as the table above says.
void FrameWriteOut(std::vector<std::uint8_t>& out, std::uint64_t number, std::uint64_t durable,
                   std::uint64_t room, const std::uint8_t* body, std::size_t size, std::uint64_t at);

// The records of a journal, each identity once, in the order first seen.
struct JournalRecords {
    std::vector<FileRecord> records;
    std::unordered_map<std::uint64_t, std::size_t> where;  // IdentityKey -> index, for lookups
};

// Makes `r` the record of its identity in `set`, in place of any other; returns it.
FileRecord& PutRecord(JournalRecords& set, FileRecord&& r);
// Takes the record of this identity out of `set` (the order of the others may change).
void RemoveRecord(JournalRecords& set, const FileStamp& stamp);
// The record of this identity in `set`, or null.
FileRecord* FindRecord(JournalRecords& set, const FileStamp& stamp);

enum class ReplayResult {
    Whole,    // every write-out read (a torn last one is not damage)
    Empty,    // no header: nothing recorded
    Foreign,  // written by another version of the program
    Damaged,  // holds less than was written, or cannot be followed
};

// Reads the journal bytes `bytes` into `out` (the highest number and generation seen into
// `lastNumber` and `generation`). With `judge` false (the journal of a run that is still
// writing it) a frame that is not whole ends the reading as a torn one would; with it
// true, the rules above tell a torn write-out from damage, and `why` says what was found.
ReplayResult ReplayJournal(const std::vector<std::uint8_t>& bytes, bool judge, JournalRecords& out,
                           std::uint64_t& lastNumber, std::uint64_t& generation, std::string& why);
