// The run journal: before any byte of a data file is rewritten, a record on the disk says
// enough to finish the file after the run stops at any instant (a kill, a crash, a power
// cut, a failing write, a break), and which files the run finished, so that the same
// command typed again finishes the job with nothing done twice.
//
// A record of a file in hand holds the direction, a salted fingerprint of the keys, the
// file's identity (device, inode, length) and path, the committed offset (every byte before
// it rewritten and on the disk), the feedback block in force there, and, for the hot zone
// beyond it (the chunks written since), a checksum of each 512-byte sector's old contents:
// after a crash a sector that still checksums as recorded was not rewritten. Order for each
// chunk: its record flushed, the chunk rewritten, the data flushed (in the background), and
// only then the committed offset moves on over it. The journal lives in one file per run
// (platform/journal_store.h), appended to and compacted now and then; a run that ends
// normally removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/types.h"
#include "keys/key_fingerprint.h"
#include "platform/journal_store.h"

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
    FileStamp stamp;  // device, inode, length; the modification time when finished
    bool decrypting = false;
    KeyFingerprint keys;
    std::string path;                // absolute, for messages
    std::uint64_t committed = 0;     // in progress: every byte before it rewritten and durable
    bool atVector = true;            // the feedback at `committed` is the run's vector (offset 0)
    FeedbackRegister feedback{};     // else the ciphertext block before `committed`
    std::uint64_t tailSum = 0;       // checksum of the (rewritten) sector piece before `committed`
    std::vector<JournalZone> zones;  // in progress: from `committed` on, in order
    bool carried = false;            // taken over from an interrupted run, not dealt with yet
};

// The sector pieces of a range: how many, and the bounds of piece `i`.
std::size_t PieceCount(std::uint64_t offset, std::uint64_t length);
void PieceBounds(std::uint64_t offset, std::uint64_t length, std::size_t i, std::uint64_t& start,
                 std::uint64_t& end);

// Sets the journal up once the keys and the direction are final: unless switched off, opens
// this run's journal, takes over the records of interrupted runs (records of files that
// are gone or were replaced are dropped with a line), and removes their journals. Where no
// journal can be kept, says so on standard error and runs without one.
void StartJournal();

// At a normal end, before "Done.": when records of interrupted files this run did not
// finish remain, keeps them (alone) in the journal and says so.
void EndJournal();

// After "Done." has reached the console: removes the journal unless EndJournal kept it. (In
// that order, a run killed in between is seen to have finished: the same command again
// skips every file with a line.)
void RemoveJournalAtEnd();

// True while the run keeps a journal.
bool JournalOn();

// The record of the open file with this identity (device and inode), or null.
FileRecord* FindFileRecord(const FileStamp& stamp);

// Forgets a record (of a file changed since) and says so with a line naming `why`.
void DropFileRecord(FileRecord* record, const char* why);

// The piece before `offset` (the bytes from the last multiple of 512 below it, or 512
// bytes when `offset` is one), empty at 0: what a record's tailSum covers.
void TailPiece(std::uint64_t offset, std::uint64_t& start);

// The checksum seed of records made with the run's keys under `record`'s salt.
std::uint64_t RecordSeed(const FileRecord& record);

// A pass over g_run.dataFile in the run's direction (g_run.decrypting) begins at `offset`
// (0, or where an interrupted pass was finished) with g_run.feedback in force there. Its
// record replaces any other of the file; it is written with the first chunk.
void JournalStartPass(std::uint64_t offset);

// The chunk buffers a pass may keep records for at once, numbered from 0.
inline constexpr int kJournalSlots = 6;

// True while the pass in hand is recorded, so that JournalNoteOldBytes wants checksums.
bool JournalWantsSums();

// The checksums of the sector pieces of `length` bytes at `offset` held in `data`, stored
// from sums[0] on (PieceCount(offset, length) of them). The pieces of a range that starts at
// a chunk's start or at a multiple of 512 within it are that chunk's own, so a chunk read in
// slices is summed slice by slice. Reads only what StartJournal set: worker threads may call
// it while the run goes on.
void JournalSumSectors(const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                       std::uint64_t* sums);

// The old contents of the chunk read into buffer `slot` (below kJournalSlots), `length` bytes
// at `offset`, before they are rewritten in memory, with their sector checksums `sums`
// (taken as the chunk was read, at least PieceCount(offset, length) of them while
// JournalWantsSums; taken over): kept for its record.
void JournalNoteOldBytes(int slot, const std::uint8_t* data, std::size_t length, std::uint64_t offset,
                         std::vector<std::uint64_t>& sums);

// Before the chunk in `slot` is written: its record (and the committed offset as far as the
// data is durable) written and flushed. May wait for the data flush so that the hot zone
// stays small. A failing journal ends the run with the report.
void JournalBeforeWrite(int slot);

// After the chunk in `slot` was written whole (`written` holds its new bytes) and a flush
// of it possibly started: what the committed offset may move to once that flush is done.
void JournalAfterWrite(int slot, const std::uint8_t* written);

// The pass ended at the file's end; called before the file is flushed and closed: the file
// is recorded as finished (the record is written with the next flush of the journal; until
// then the record of the pass tells the same).
void JournalFinishFile();

// After a file was closed: flushes what is waiting when a break is pending (the run ends
// next) or many finished files wait.
void JournalAfterFile();

// Small files rewritten together, each whole in memory and with one write: their records
// share one flush of the journal before any of them is written.
//
// The checksums of the sectors of a whole file's old contents (`length` bytes from offset 0)
// under this run's seed; empty when the run keeps no journal. Reads only what StartJournal
// set, so worker threads may call it while the run goes on.
void JournalSectorSums(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& sums);

// Records a pass in the run's direction over the whole open file `stamp` (shown as `path`)
// from offset 0, with the old contents' checksums `sums` (taken over) as its hot zone. Kept
// until JournalWriteRecords; the file must not be written before then.
void JournalRecordWholePass(const FileStamp& stamp, const std::string& path,
                            std::vector<std::uint64_t>& sums);

// Writes and flushes the records made since the last flush of the journal, and waits for
// them. A failing journal ends the run with the report.
void JournalWriteRecords();

// The whole pass recorded for the file with this identity is written and durable; `stamp`
// is its state now (the modification time included). Written with the next flush.
void JournalWholePassFinished(const FileStamp& stamp);

// The whole pass recorded for the file with this identity was never begun (the run stopped
// before it): its record is taken back, so that no later run takes the file for one that
// this run left part rewritten. The journal is replaced by the next write-out.
void JournalForgetWholePass(const FileStamp& stamp);

// After a batch: flushes what waits when a break is pending (the run ends next) or records
// were taken back.
void JournalAfterBatch();
