#include "pipeline/file_alone.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "console/breaks.h"
#include "console/console.h"
#include "console/run_end.h"
#include "files/data_flush.h"
#include "files/file_length.h"
#include "files/search.h"
#include "files/storage.h"
#include "journal/journal.h"
#include "journal/resume.h"
#include "pipeline/buffers.h"
#include "pipeline/chunk_io.h"
#include "pipeline/chunk_step.h"
#include "pipeline/decrypt_pass.h"
#include "pipeline/file_steps.h"
#include "pipeline/old_bytes.h"
#include "pipeline/progress.h"
#include "platform/cores.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

// Large enough that system calls are lost in the work, small enough to stay in the cache
// and keep memory flat.
constexpr std::size_t kEncryptChunkBytes = std::size_t{1} << 20;
// Encryption is checked for a stopping break (BreakStopsFile) this often, a block boundary each time.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The file in hand of a file rewritten alone: the run's one such record, made ready afresh
// for each file (TakeInHand), so that its feedback is registered as key material once
// (RegisterFileInHand) and wiped at every end of the run.
FileInHand g_alone;

// The file in hand made ready for `path`, no file open yet, its pass in the run's direction.
FileInHand& TakeInHand(const std::string& path) {
    g_alone.file = OpenFile{};
    g_alone.path = path;
    g_alone.decrypting = g_run.decrypting;
    g_alone.byteCount = 0;
    return g_alone;
}

// Encrypts `length` bytes in place, carrying hand.feedback on; returns how many were done
// before a break asked to stop (BreakStopsFile) (always a whole number of blocks unless all were done).
std::size_t EncryptChunk(FileInHand& hand, std::uint8_t* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min(kPieceBytes, length - done);
        EncryptSpan(g_run.cipherPath, *g_run.tables, hand.feedback, data + done, piece);
        done += piece;
        if (BreakStopsFile()) break;
    }
    return done;
}

void ShowCurrentRow(const FileInHand& hand, bool final) {
    if (final) {
        ShowFinalRow(hand, hand.byteCount);
    } else {
        ShowStoppedRow(hand, hand.byteCount);
    }
}

// Encrypts the open file chunk by chunk from `offset` (hand.feedback in force there). While
// one chunk is encrypted here, a worker reads the next (with one read, as here) and takes
// its old sectors' checksums: the reading was about a twelfth of an encryption's time
// (docs/performance.md, "Decrypting one file"). Each chunk is read before the one before it
// is written, as decryption reads ahead too. True when a break stopped it early.
bool EncryptFile(FileInHand& hand, std::uint64_t offset) {
    const std::int64_t length = OpenFileLength(hand.file);
    const unsigned workers = UsableCores() > 1 ? 1 : 0;
    Chunk chunks[2];
    chunks[0].data = ChunkBuffer(0);
    chunks[1].data = ChunkBuffer(0) + kEncryptChunkBytes;
    static_assert(2 * kEncryptChunkBytes <= kChunkBufferBytes);
    ChunkStep step;
    Chunk* read = &chunks[0];
    read->offset = offset;
    StartChunkStep(hand, step, nullptr, &read, 1, kEncryptChunkBytes, length, 0, false);
    FinishChunkStep(step);
    for (int slot = 0;; slot ^= 1) {
        Chunk& chunk = chunks[slot];
        if (chunk.readError == 0) {
            JournalNoteOldBytes(slot, chunk.data, chunk.length, chunk.offset, chunk.sums);
            JournalRecordsNoted();
        }
        // A stopping break ends the pass at this block boundary; EncryptChunk also looks within a chunk.
        if (BreakStopsFile()) return true;
        if (chunk.readError != 0) FailRead(hand, chunk.readError);
        if (chunk.length == 0) return false;
        chunk.entry = hand.feedback;
        // A short block is always the last; after a whole one, the file may go on.
        Chunk& next = chunks[slot ^ 1];
        next.offset = chunk.offset + chunk.length;
        next.length = 0;
        next.readError = 0;
        read = &next;
        const bool follows = chunk.length % kBlockSize == 0;
        if (follows)
            StartChunkStep(hand, step, nullptr, &read, 1, kEncryptChunkBytes, length, workers, false);
        const std::size_t done = EncryptChunk(hand, chunk.data, chunk.length);
        FinishChunkStep(step);
        JournalBeforeWrite(hand, slot);
        WriteBack(hand, chunk, done, nullptr);
        // More follows: what is written so far is flushed meanwhile, which leaves the flush
        // at the close little to do. (Not after the last chunk: the close flushes at once,
        // and a flush in the background would only be waited for there.)
        const bool last = length >= 0 && chunk.offset + done >= static_cast<std::uint64_t>(length);
        if (done == kEncryptChunkBytes && !last) StartBackgroundFlush(hand.file);
        if (done == chunk.length) JournalAfterWrite(hand, slot, chunk.data);
        if (done != chunk.length) return true;
        if (!follows) return false;
    }
}

// Flushes the open file's data now; a failure ends the run as a failing close would.
void FlushDataOrFail(FileInHand& hand) {
    if (const int err = FlushDataNow(hand.file); err != 0) FailClose(hand, err);
}

// Finishes the hot zone that an interrupted pass left (the plan's direction is that of the
// pass in hand), counting it on the rows, and makes it durable. Returns where the pass goes on, or
// kStopped when a break stopped it or a sector of the zone cannot be told (the run
// then falls short, and the file and its record stay as they are).
constexpr std::uint64_t kStopped = ~std::uint64_t{0};
std::uint64_t RecoverZone(FileInHand& hand, const ResumePlan& plan) {
    std::uint8_t* data = ChunkBuffer(0);
    hand.feedback = plan.feedback;
    hand.byteCount = static_cast<std::int64_t>(plan.committed);
    for (std::uint64_t offset = plan.committed; offset < plan.zoneEnd;) {
        if (BreakStopsFile()) return kStopped;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kDecryptChunkBytes, plan.zoneEnd - offset));
        Chunk chunk;
        ReadChunk(hand, chunk, data, offset, size);
        if (chunk.readError != 0) FailRead(hand, chunk.readError);
        if (chunk.length != size) FailRead(hand, EIO);  // shorter than when its record was made
        chunk.entry = hand.feedback;
        if (!RecoverSpan(plan, data, offset, size, hand.feedback)) {
            // Neither what the interrupted run left nor what was there before: never guessed.
            NoteShortfall(hand.path + " is left as it is from byte " + std::to_string(offset) +
                          ": it does not hold what the interrupted run left there");
            return kStopped;
        }
        WriteBack(hand, chunk, size, nullptr);
        offset += size;
    }
    FlushDataOrFail(hand);
    return plan.zoneEnd;
}

// The announcing line of the pass in hand, in its direction, written out before the file is
// touched.
void AnnouncePass(const FileInHand& hand) { AnnounceFile(hand, OpenFileLength(hand.file)); }

// One whole pass over the open file in hand in its direction (announced), from the start or
// from where `plan` (if any) lets an interrupted pass go on, recorded as the command's pass
// number `pass` over the file. True when a break stopped it early.
bool RewritePass(FileInHand& hand, const ResumePlan* plan, std::uint32_t pass) {
    hand.byteCount = 0;
    ResetFeedback(hand.feedback, g_run.initVector);
    std::uint64_t from = 0;
    if (plan != nullptr) from = RecoverZone(hand, *plan);
    bool stopped = from == kStopped;
    if (!stopped) {
        JournalStartPass(hand, from, pass);
        stopped = hand.decrypting ? DecryptFile(hand, from) : EncryptFile(hand, from);
    }
    if (stopped) {
        // The exact count; a log that got no row for the file keeps getting none.
        if (ConsoleIsTerminal() || hand.byteCount > 0) ShowCurrentRow(hand, false);
    } else {
        ShowCurrentRow(hand, true);
        EndCountRow();
    }
    return stopped;
}

// ProcessFile's work once hand.file is open, checked and locked: what an interrupted run
// left of it first, then the command's pass.
void RewriteInHand(FileInHand& hand) {
    g_run.filesFound = true;
    OpenFile& file = hand.file;
    const std::string& path = hand.path;
    // What an interrupted run left of this file comes first.
    ResumePlan plan = PlanResume(hand);
    // What the interrupted run of this command finished is this run's work: the ledger holds
    // it as made by this run (a later pass of the command over the file is not refused).
    if (plan.action == ResumeAction::Skip)
        RecordPassResult(file, static_cast<std::uint64_t>(OpenFileLength(file)), nullptr);
    if (plan.action == ResumeAction::Skip || plan.action == ResumeAction::Leave) {
        CloseFile(file);
        return;
    }
    // What earlier runs made of the file may stop the pass.
    if (plan.action == ResumeAction::Fresh) {
        const LedgerVerdict verdict =
            WeighPass(file, static_cast<std::uint64_t>(OpenFileLength(file)), nullptr);
        if (verdict != LedgerVerdict::Go) {
            ForgetPlan(plan);
            CloseFile(file);
            RefuseFile(path, verdict);
            return;
        }
    }
    // Before the first byte changes: a file that could run out of space half way is left
    // whole instead.
    StorageFacts storage;
    const int reserveErr = ReserveDataFileSpace(file, storage);
    SayWhereOldBytesStay(storage, path);
    if (reserveErr != 0) FailDataFile(reserveErr, IoKind::Write, place::kDataReserve, path);

    // An interrupted pass of the other direction is finished first, in its own direction;
    // the command's pass follows in the run's.
    const bool other = plan.action == ResumeAction::FinishOther;
    if (other) hand.decrypting = plan.decrypting;
    AnnouncePass(hand);
    SetBreaksDeferred(true);
    bool stopped = RewritePass(hand, plan.action == ResumeAction::Fresh ? nullptr : &plan, plan.pass);
    if (other) {
        hand.decrypting = g_run.decrypting;
        if (!stopped) {
            // That pass is on the disk before the record of the next one can replace its own.
            FlushDataOrFail(hand);
            AnnouncePass(hand);
            stopped = RewritePass(hand, nullptr, plan.meeting);
        }
    }
    ForgetPlan(plan);
    LedgerBytes result{};
    const bool tagged =
        !stopped && LedgerTagOfFile(file, static_cast<std::uint64_t>(OpenFileLength(file)), result);
    if (!stopped) JournalFinishFile(hand);
    if (const int err = FlushAndClose(file); err != 0) FailClose(hand, err);
    // Recorded once the data is durable, as the journal's record of the finished file.
    if (tagged) LedgerRecordPass(result, hand.decrypting);
    LedgerWritePending();
    SetBreaksDeferred(false);
    JournalAfterFile();
    ReportHeldConsoleFailure();
    CheckForBreak();
}

}  // namespace

void RegisterFileInHand() { RegisterSecretOrFail(g_alone.feedback.data(), g_alone.feedback.size()); }

void ProcessFile(const DirectorySearch& search, const std::string& path, const std::string& name) {
    FileInHand& hand = TakeInHand(path);
    OpenFile& file = hand.file;
    if (const int err = OpenFoundFile(search, name, file); err != 0)
        FailDataFile(err, IoKind::Other, place::kDataOpen, path);
    g_run.filesFound = true;
    const char* skip = IsKeyFileOfRun(file) ? "it holds a key of this run"
                       : IsOwnOutput(file)  ? "it receives the output of this run"
                                            : nullptr;
    if (skip == nullptr) {
        JournalBeforeLock(file, path);
        const int err = LockDataFile(file);
        if (err == EWOULDBLOCK) {
            skip = "another program holds a lock on it";
        } else if (err != 0) {
            FailDataFile(err, IoKind::Other, place::kDataOpen, path);
        }
    }
    if (skip != nullptr) {
        CloseFile(file);
        SkipFile(path, skip);
        return;
    }
    RewriteInHand(hand);
}

void RewriteOpenFile(OpenFile& file, const std::string& path) {
    FileInHand& hand = TakeInHand(path);
    hand.file = file;
    file = OpenFile{};
    RewriteInHand(hand);
}
