/*
 * Handles skips, ledger checks and run-ending failures for data files being rewritten. WeighPass
 * before a pass and RecordPassResult after it derive the content's tag the same way, from memory
 * when the caller holds the bytes and otherwise from the file. The failing functions write pending
 * ledger entries and save the journal before they report, because the report ends the run.
 */
#include "pipeline/file_steps.h"

#include <algorithm>

#include "cipher/feedback.h"
#include "console/console.h"
#include "console/run_end.h"
#include "journal/journal.h"
#include "pipeline/progress.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

bool IsKeyFileOfRun(const OpenFile& file) {
    // Compares device and inode, not paths, so a key file reached through a hard link or another
    // spelling still matches.
    return std::any_of(g_run.keyFilesInUse.begin(), g_run.keyFilesInUse.end(),
                       [&](const FileIdentity& id) { return SameFile(file, id.device, id.inode); });
}

void SkipFile(const std::string& path, const char* why) {
    ConsoleWrite("Skipping ");
    ConsoleWrite(path);
    ConsoleWriteLine(std::string(": ") + why + ".");
    NoteShortfall("skipped " + path + ": " + why);
}

LedgerVerdict WeighPass(OpenFile& file, std::uint64_t length, const std::uint8_t* data) {
    if (!LedgerCovers(length)) return LedgerVerdict::Go;
    LedgerBytes tag;
    if (data != nullptr) {
        tag = LedgerTagOfData(data, static_cast<std::size_t>(length));
    } else if (!LedgerTagOfFile(file, length, tag)) {
        return LedgerVerdict::Go;
    }
    return LedgerVerdictOf(tag, g_run.decrypting);
}

void RefuseFile(const std::string& path, LedgerVerdict verdict) {
    ConsoleWrite("Skipping ");
    ConsoleWrite(path);
    ConsoleWriteLine(std::string(": it ") + LedgerRefusalText(verdict) + ".");
    NoteShortfall(path + " " + LedgerRefusalText(verdict));
}

void RecordPassResult(OpenFile& file, std::uint64_t length, const std::uint8_t* data) {
    // The same length test as in WeighPass, so nothing is recorded that WeighPass would not look
    // up.
    if (!LedgerCovers(length)) return;
    LedgerBytes tag;
    if (data != nullptr) {
        tag = LedgerTagOfData(data, static_cast<std::size_t>(length));
    } else if (!LedgerTagOfFile(file, length, tag)) {
        return;
    }
    LedgerRecordPass(tag, g_run.decrypting);
}

void AnnounceFile(const FileInHand& hand, std::int64_t length) {
    WriteRunNote((hand.decrypting ? "Decrypting " : "Encrypting ") + hand.path);
    BeginFileProgress(length);
}

void FailFile(FileInHand& hand, int code, std::uint32_t where, int err) {
    LedgerWritePending();
    JournalSaveBeforeStop(&hand);
    // A file that failed before its first byte was rewritten gets no count row.
    if (hand.byteCount > 0) ShowStoppedRow(hand, hand.byteCount);
    ReportRunError(code, where, hand.path, err);
}

void FailRead(FileInHand& hand, int err) {
    FailFile(hand, MapErrno(err, IoKind::Read), place::kDataRead, err);
}

void FailWrite(FileInHand& hand, int err) {
    FailFile(hand, err == 0 ? 101 : MapErrno(err, IoKind::Write), place::kDataWrite, err);
}

void FailClose(FileInHand& hand, int err) {
    LedgerWritePending();
    JournalSaveBeforeStop(&hand);
    ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, hand.path, err);
}

std::size_t RestoreTornBlock(OpenFile& file, bool decrypting, const FeedbackRegister& entry,
                             const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                             std::size_t put) {
    // Rounds down to the block that holds the tear: if blocks were 16 bytes, a put of 37 gives
    // start 32, and bytes 36 down to 32 are put back.
    const std::size_t start = put - put % kBlockSize;
    // The last block of the data may be short, hence the smaller of the two lengths.
    CipherBlock original = OriginalBlock(*g_run.tables, decrypting, entry, data, start / kBlockSize,
                                         std::min(kBlockSize, length - start));
    std::size_t end = put;
    while (end > start) {
        int err = 0;
        // A failed write leaves end just past the last rewritten byte: in that example, failing on
        // the third write returns 35.
        if (WriteAt(file, &original[end - 1 - start], 1, offset + end - 1, err) != 1) break;
        --end;
    }
    // When encrypting, this block is plaintext, so it is wiped before returning.
    WipeMemory(original.data(), original.size());
    return end;
}

void FailDataFile(int err, IoKind kind, std::uint32_t where, const std::string& path) {
    LedgerWritePending();
    // Null because no file has a pass under way here.
    JournalSaveBeforeStop(nullptr);
    ReportSystemError(err, kind, where, path);
}
