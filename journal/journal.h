// The run journal: before any byte of a data file is rewritten, a record on the disk says
// enough to finish the file after the run stops at any instant (a kill, a crash, a power
// cut, a failing write, a break), and which files the run finished, so that the same
// command typed again finishes the job with nothing done twice.
//
// A record of a file in hand holds the direction, a salted fingerprint of the keys, the
// file's identity (device, inode, length) and path, the committed offset (every byte before
// it rewritten and on the disk), the feedback block in force there, and, for the hot zone
// beyond it (the chunks written since, and those recorded ahead of them), a checksum of
// each 512-byte sector's old contents: after a crash a sector that still checksums as
// recorded was not rewritten. Order for each chunk: its record flushed (with those of the
// chunks around it: a decryption records its chunks tens of MiB ahead, several chunks to a
// flush), the chunk rewritten, the data flushed (in the background), and only then the
// committed offset moves on over it. The journal lives in one file per run
// (journal/store.h), appended to and compacted now and then (journal/write_out.h); a run
// that ends normally removes it. Its bytes: journal/format.h; its sector checksums:
// journal/sectors.h. Implemented in journal/journal.cpp (the passes) and journal/runs.cpp
// (the run's start and end, the journals of other runs).
//
// It fails closed: a record is dropped only on proof that the file is not the one it
// describes (a finished file whose content is not what the pass left). Where the run
// cannot prove a file's state (a journal damaged, unreadable or of another version; a
// record held by a run that is still going; a half-done file that changed since; a record
// this run cannot honour for want of a journal of its own), the file is left exactly as
// it is with a line, and the run ends with status 1.
//
// The rules that keep a crash at any instant harmless, each named by its number where it is
// kept:
//   1. A chunk's record (its old sectors' checksums) is on the disk before its first byte is
//      written.
//   2. The committed offset moves only over bytes a finished data flush made durable.
//   3. The hot zone (recorded since the committed offset) stays within its bounds, so that
//      a record stays small and a recovery reads little: what is written beyond the
//      committed offset, and what is recorded ahead of the writes.
//   4. A journal's replacement is whole or absent: written and flushed under no name, then
//      renamed over the old one.
//   5. A journal gets its name only whole and locked, and runs look at the folder (find and
//      take over journals) one at a time.
//   6. Records taken over from interrupted runs are on the disk in this run's journal before
//      their journals are removed.
//   7. The journal is removed only after "Done." reached the console, and records this run
//      did not deal with stay in it.
//   8. A record that says a file is finished reaches the disk only after the file's data
//      did (until then the record of its pass says the same).
//   9. A record is dropped only on proof that its file is not the one it describes (a
//      finished file whose content is not what its pass left); a file whose state a record
//      cannot prove is left exactly as it is.
//  10. A journal that cannot be proved (damaged, unreadable, of another version) stops every
//      rewrite while it is there.
//  11. A write-out torn by a crash is told from damage: each frame names the last write-out
//      known on the disk and the room the file had, and holds 8 bytes at least of each
//      sector after its first (journal/format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/types.h"
#include "journal/format.h"
#include "journal/pass_slots.h"
#include "journal/store.h"
#include "keys/key_fingerprint.h"
#include "state/file_in_hand.h"

// Sets the journal up once the keys and the direction are final: unless switched off, reads
// every journal in the folder (one run at a time looks: the folder's lock), takes over the
// records of runs that ended into this run's journal (on the disk, whole, before their
// journals go), and keeps the records of runs still going, and those it cannot take over,
// as records it must not touch. Where no journal can be kept, says so on standard error and
// runs without one (honouring no record: their files are left alone). In a dry run
// (g_run.options.dryRun) nothing is made, taken or removed: the journals of runs that ended
// are read, and their records are met as if taken over, so that the run says what it would
// resume and skip; no journal of this run is kept, and EndJournal and RemoveJournalAtEnd
// write nothing.
void StartJournal();

// At a normal end, before "Done.": when records of interrupted files this run did not deal
// with remain (finished or not), keeps them (alone) in the journal, saying so for those left
// part rewritten; else makes the finished records still waiting durable.
void EndJournal();

// After "Done." has reached the console: removes the journal unless EndJournal kept it. (In
// that order, a run killed in between is seen to have finished: the same command again
// skips every file with a line.)
void RemoveJournalAtEnd();

// True while the run keeps a journal.
bool JournalOn();

// Counts a meeting of the file `stamp`: returns which of this command's passes over it this
// one is (1 the first time the run meets the file, 2 when a second spec or a hard link names
// it again, ...).
std::uint32_t JournalMeetFile(const FileStamp& stamp);

// The run came to the file `stamp` (whether or not it rewrites it): what EndJournal keeps
// depends on it.
void JournalSawFile(const FileStamp& stamp);

// Why the file `stamp` at the absolute path `path` must be left as it is whatever its
// record says, or null: a journal that cannot be read or proved, or a record of it that
// another run holds (looked up afresh: records another run wrote since are seen), or a
// record of an interrupted run that this run, keeping no journal, cannot honour. Sets
// `advice` to what the user can do.
const char* JournalHeldReason(const FileStamp& stamp, const std::string& path, std::string& advice);

// Before the open file `file` (named `path`) is locked for its pass: where a journal of an
// interrupted run that this run has not taken over yet may cover it, takes such journals
// over now, while this run holds no file another run may be waiting for.
void JournalBeforeLock(const OpenFile& file, const std::string& path);

// Brings the records of other runs up to date (cheap when nothing changed); call once before
// a batch's files are looked up with JournalKnowsFile.
void JournalRefreshOthers();

// True when the journal holds or may hold a record of the file `stamp` named `name` (in
// this run, of an interrupted run, or of another run): such a file is dealt with alone.
bool JournalKnowsFile(const FileStamp& stamp, const std::string& name);

// The record of the file with this identity, else the record of an interrupted run made at
// the absolute path `path` under another identity (a file system that came back under
// another device number, or with inode numbers made up at each mount; `byPath` set then:
// the caller must prove it is the same file), or null.
FileRecord* FindFileRecord(const FileStamp& stamp, const std::string& path, bool& byPath);

// The record found by path (FindFileRecord) proved to be that of the file, whose identity is
// now `stamp`: it becomes the record of that identity (the same file is not taken for
// another by a later lookup). Returns where it is now.
FileRecord* JournalAdoptRecord(FileRecord* record, const FileStamp& stamp);

// Forgets a record (of a file changed since) and says so with a line naming `why`.
void DropFileRecord(FileRecord* record, const char* why);

// The record of an interrupted run has done its work for this command (its file finished
// or found finished): it goes with this run's journal.
void JournalDealtWith(FileRecord* record);

// In a dry run, the pass over the open file `file` counts as made: the record of an
// interrupted run of it, which that pass would replace, is no longer one to keep.
void JournalDryPass(const OpenFile& file);

// The checksum seed of records made with the run's keys under `record`'s salt.
std::uint64_t RecordSeed(const FileRecord& record);

// Pass number `pass` (JournalMeetFile) over the open file in hand `hand` (named hand.path) in
// its direction (hand.decrypting) begins at `offset` (0, or where an interrupted pass was
// finished) with hand.feedback in force there. Its record replaces any other of the file; it
// is written with the first chunk. A resumed pass reads the bytes before `offset` once, for
// the digest that lets a later run see an edit there. The same `hand` goes to the calls for
// the pass's chunks that follow, up to JournalFinishFile.
void JournalStartPass(FileInHand& hand, std::uint64_t offset, std::uint32_t pass);

// True while the pass in hand is recorded.
bool JournalWantsSums();

// True while the pass in hand is recorded and its zones end before `end`: a chunk read whose
// request ends there wants its old sectors' checksums taken as it is read
// (JournalNoteOldBytes). A chunk that ends within the zones recorded already needs none.
bool JournalWantsSumsUpTo(std::uint64_t end);

// The old contents of the chunk read into buffer `slot` (below kJournalSlots), `length` bytes
// at `offset`, before they are rewritten in memory, with their sector checksums `sums`
// (taken as the chunk was read, at least PieceCount(offset, length) of them when
// JournalWantsSumsUpTo(the end of its request) said so; taken over): kept for its record,
// where the zones recorded do not cover it already. Chunks are noted in the file's order;
// what they record goes out with the next write-out (JournalRecordsNoted).
void JournalNoteOldBytes(int slot, const std::uint8_t* data, std::size_t length, std::uint64_t offset,
                         std::vector<std::uint64_t>& sums);

// After the chunks read in one go were noted (JournalNoteOldBytes, JournalNoteAheadSums):
// starts the write-out of what they recorded when it is due, with its flush in the
// background, so that one flush records them together.
void JournalRecordsNoted();

// Reading ahead: a pass may read its old sectors' checksums further ahead than its chunks,
// so that one flush of the journal records many chunks (docs/performance.md, "The run
// journal"). JournalSumsAheadWanted is how many bytes from JournalSumsAheadFrom (where the
// zones recorded end) the pass in hand may have checksummed now (0 when none: Invariant 3
// bounds them, and they stop at the file's length when its pass began).
// JournalNoteAheadSums records `length` bytes at `offset` so read, with the checksums `sums`
// of their sector pieces (PieceCount(offset, length) of them, taken over), as the zone that
// follows those recorded: the chunks there then need none. False, recording nothing, when
// they do not follow them (a chunk before them ended the file or failed), or the count is
// not theirs: the pass reads no more ahead then.
std::uint64_t JournalSumsAheadFrom();
std::uint64_t JournalSumsAheadWanted();
bool JournalNoteAheadSums(std::uint64_t offset, std::uint64_t length, std::vector<std::uint64_t>& sums);

// Before the chunk in `slot` of the pass over `hand` is written: its record (and the
// committed offset as far as the data is durable) written and flushed. May wait for the
// data flush of hand.file, or flush it, so that the hot zone stays small; a failing flush
// ends the run with the report naming hand.path. A failing journal ends the run with the
// report.
void JournalBeforeWrite(FileInHand& hand, int slot);

// After the chunk in `slot` of the pass over `hand` was written whole (`written` holds its
// new bytes) and a flush of it possibly started: what the committed offset may move to once
// that flush is done (the feedback there follows hand.decrypting). `digest`, when given, is
// JournalWholeSectorsDigest of the chunk, taken already.
void JournalAfterWrite(FileInHand& hand, int slot, const std::uint8_t* written,
                       const std::uint64_t* digest = nullptr);

// The pass over `hand` ended at the file's end; called before hand.file is flushed and
// closed: the file is recorded as finished, recognised later by a checksum of its first and
// last bytes, read back here (the record is written with the next flush of the journal;
// until then the record of the pass tells the same).
void JournalFinishFile(FileInHand& hand);

// After a file was flushed and closed: its finished record (JournalFinishFile) waits for the
// next write-out from now on (not before: a record that says finished is never on the disk
// before the data is), which is made now when a break is pending (the run ends next) or
// many finished files wait.
void JournalAfterFile();

// Small files rewritten together, each whole in memory and with one write: their records
// share one flush of the journal before any of them is written.
//
// The checksums of the sectors of a whole file's old contents (`length` bytes from offset 0)
// under this run's seed; empty when the run keeps no journal. Reads only what StartJournal
// set, so worker threads may call it while the run goes on.
void JournalSectorSums(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& sums);

// Records a pass in the run's direction over the whole open file `stamp` (shown as `path`)
// from offset 0, counted as a meeting of the file (JournalMeetFile), with the old contents'
// checksums `sums` (taken over) as its hot zone. Kept until JournalWriteRecords; the file
// must not be written before then.
void JournalRecordWholePass(const FileStamp& stamp, const std::string& path,
                            std::vector<std::uint64_t>& sums);

// Writes and flushes the records made since the last flush of the journal, and waits for
// them. A failing journal ends the run with the report.
void JournalWriteRecords();

// The whole pass recorded for the file with this identity is written and durable; `stamp`
// is its state now, `file` the file open, and `data` its whole new content when it is in
// memory (else null: the first and last bytes are read back from `file`). Written with the
// next flush.
void JournalWholePassFinished(const FileStamp& stamp, OpenFile& file, const std::uint8_t* data);

// The whole pass recorded for the file with this identity was never begun (the run stopped
// before it): its record is taken back, so that no later run takes the file for one that
// this run left part rewritten. The taking back is written with the next write-out.
void JournalForgetWholePass(const FileStamp& stamp);

// After a batch: flushes what waits when a break is pending (the run ends next) or records
// were taken back.
void JournalAfterBatch();

// The run is about to end with a report: writes out what waits (the records of files
// finished and durable among it) and waits for the flush, so that the next run does not take
// those files for ones left part rewritten. `hand` is the file in hand when a pass over it
// was started (JournalStartPass) and not finished: what the data flushes of it under way
// make durable is committed first. Null when no such pass is in hand (a batch, or before a
// file's pass). A failure of the journal here goes unreported (the run's own report
// follows); nothing is written that the disk does not hold already.
void JournalSaveBeforeStop(FileInHand* hand);
