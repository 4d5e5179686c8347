// The run journal's bytes: what a record holds, how records are framed on the disk, and how
// a journal is read back. No I/O: the journal's protocol (run/journal.h) decides what to
// record and when; the store (platform/journal_store.h) keeps the bytes.
//
// A journal file is a run of write-outs followed by zeros (the file is filled with zeros
// ahead of what is appended, and those zeros are on the disk before anything is written
// into them). Each write-out is one frame, all integers little-endian:
//
//   offset  size  field
//   0       4     magic 0x4F4A5654 ("TVJO")
//   4       8     number: write-outs are numbered 1, 2, 3 ... within a journal
//   12      8     durable: the highest number known to be on the disk when this one was made
//   20      8     room: the bytes of zeros the file held ahead when this one was made
//   28      4     body length B
//   32      4     the low half of Checksum64 of bytes 0 .. 32 under the seed below xor 1
//   36      B     body: records, each a type byte, a 4-byte length L and L bytes
//   36+B    8     Checksum64 of bytes 0 .. 36+B under the seed 0x746F6C76616E6578
//
// The body's records, in order of appearance; V is a file's identity: its file system's id
// (8) and its inode (8); K is a pass's keys: direction (1: 0 encrypt, 1 decrypt), key
// fingerprint salt (16) and digest (32), path length (4) and the absolute path:
//
//   1 header    version (4, now 2), generation (8); first record of a journal
//   2 start     V, device (8), length (8), pass (4), K, committed (8), at vector (1),
//               feedback (16), tail checksum (8), committed digest (8)
//   3 zone      V, offset (8), length (8), count (4), count sector checksums (8 each)
//   4 commit    V, committed (8), feedback (16), tail checksum (8), committed digest (8)
//   5 finished  V, device (8), length (8), pass (4), K, content checksum (8)
//   6 forget    V: the record of V is taken back (its pass never began)
//   7 filler    any bytes: a write-out that would end in the first 7 bytes of a sector, or
//               leave too little of its last sector for the next one's head, is made
//               longer by one, so that every sector after its first holds 8 bytes of it at
//               least (the checksum's 8 bytes can then tell a sector never written from
//               one that holds zeros by chance) and no head is split between two sectors
//               (a head is then lost or kept whole)
//
// A later record of an identity replaces the earlier (start, finished) or adds to it (zone,
// commit). Reading stops at the first frame that is not whole. A frame that is not whole
// is a write-out torn by a crash when one of its 512-byte sectors holds only zeros where
// the frame should be (a sector never written) and no later frame says it was on the disk;
// anything else (a frame with every sector present but a wrong checksum, a frame number out
// of order, a file shorter than a frame says it held, bytes that are neither zeros nor a
// frame, a later frame that says a torn one was on the disk, a body that makes no sense)
// is damage: such a journal cannot prove the state of its files, and nothing it may cover
// is rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cipher/types.h"
#include "journal/store.h"
#include "keys/key_fingerprint.h"

inline constexpr std::uint32_t kJournalVersion = 2;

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

// The sector pieces of a range: how many, and the bounds of piece `i`.
std::size_t PieceCount(std::uint64_t offset, std::uint64_t length);
void PieceBounds(std::uint64_t offset, std::uint64_t length, std::size_t i, std::uint64_t& start,
                 std::uint64_t& end);

// The piece before `offset` (the bytes from the last multiple of 512 below it, or 512
// bytes when `offset` is one), empty at 0: what a record's tailSum covers.
void TailPiece(std::uint64_t offset, std::uint64_t& start);

// What the digest of the rewritten part adds for the whole 512-byte sector number `index`
// holding `data` (512 bytes): the committed digest of a length is the wrapping sum of this
// over every whole sector below it, so it does not depend on how the bytes were cut into
// chunks.
std::uint64_t JournalSectorDigest(const std::uint8_t* data, std::uint64_t index, std::uint64_t seed);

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
