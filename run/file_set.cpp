#include "run/file_set.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <new>

#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "platform/breaks.h"
#include "platform/cores.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/journal_flush.h"
#include "run/journal.h"
#include "run/progress.h"
#include "run/resume.h"
#include "run/settings.h"

namespace {

// Large enough that system calls are lost in the work, small enough to stay in the cache
// and keep memory flat. Decryption spreads each chunk over several threads, whose starts
// want a larger chunk to pay off.
constexpr std::size_t kEncryptChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kDecryptChunkBytes = std::size_t{4} << 20;
// Encryption is checked for a second break this often, a block boundary each time.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// Two buffers: decryption reads and writes one chunk while the threads decipher the other.
std::uint8_t* ChunkBuffer(int which) {
    static std::unique_ptr<std::uint8_t[]> buffers[2];
    std::unique_ptr<std::uint8_t[]>& buffer = buffers[which];
    if (!buffer) {
        buffer.reset(new (std::nothrow) std::uint8_t[kDecryptChunkBytes]);
        if (!buffer) ReportRunError(203, place::kDataMemory);
        RegisterSecret(buffer.get(), kDecryptChunkBytes);
    }
    return buffer.get();
}

// One chunk of the file in memory.
struct Chunk {
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;  // bytes read
    int readError = 0;       // a failed read, reported once the chunk before it is written
};

void ReadChunk(Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size) {
    chunk = Chunk{data, offset, 0, 0};
    const long long got = ReadAt(g_run.dataFile, data, size, offset);
    if (got < 0) {
        chunk.readError = static_cast<int>(-got);
    } else {
        chunk.length = static_cast<std::size_t>(got);
    }
}

bool IsKeyFileOfRun(const OpenFile& file) {
    return std::any_of(g_run.keyFilesInUse.begin(), g_run.keyFilesInUse.end(),
                       [&](const FileIdentity& id) { return SameFile(file, id.device, id.inode); });
}

// Encrypts `length` bytes in place; returns how many were done before a second break asked
// to stop (always a whole number of blocks unless all were done).
std::size_t EncryptChunk(std::uint8_t* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min(kPieceBytes, length - done);
        EncryptSpan(g_run.cipherPath, *g_run.tables, g_run.feedback, data + done, piece);
        done += piece;
        if (BreakCount() >= 2) break;
    }
    return done;
}

void ShowRows(std::int64_t startCount, std::size_t length) {
    if (length == 0) return;
    if (ConsoleIsTerminal()) {
        std::string row;
        FormatProgressRow(row, startCount + static_cast<std::int64_t>(length), g_run.decrypting, false);
        ConsoleWriteTransient(row, false);
        return;
    }
    // Every row goes into the stream, formatted in batches that stay in the cache, in a
    // buffer kept for the run.
    constexpr std::size_t kBatchBytes = kBlockSize << 14;
    static const std::size_t capacity = ProgressRowsCapacity(kBatchBytes);
    static std::unique_ptr<char[]> rows;
    if (!rows) {
        rows.reset(new (std::nothrow) char[capacity]);
        if (!rows) ReportRunError(203, place::kDataMemory);
    }
    for (std::size_t done = 0; done < length; done += kBatchBytes) {
        const std::size_t piece = std::min(kBatchBytes, length - done);
        const char* end = PutProgressRows(rows.get(), startCount + static_cast<std::int64_t>(done),
                                          piece, g_run.decrypting);
        ConsoleWriteRaw(std::string_view(rows.get(), static_cast<std::size_t>(end - rows.get())));
    }
}

void ShowCurrentRow(bool final) {
    std::string row;
    FormatProgressRow(row, g_run.byteCount, g_run.decrypting, final);
    ConsoleWriteTransient(row, true);
}

// Ends the run over the file in hand; a terminal first gets the exact count, which its
// paced rows may not show yet.
[[noreturn]] void FailFile(int code, std::uint32_t where, int err) {
    if (ConsoleIsTerminal() && g_run.byteCount > 0) ShowCurrentRow(false);
    ReportRunError(code, where, g_run.currentPath, err);
}

// Writes `length` rewritten bytes back at `offset`, shows their rows and counts them. A
// write that fails or stores fewer bytes ends the run over the file, once `job` (if any) has
// finished, so that no thread reads the tables while the report wipes them.
void WriteBack(const std::uint8_t* data, std::size_t length, std::uint64_t offset, DecryptJob* job) {
    int err = 0;
    const std::size_t put = WriteAt(g_run.dataFile, data, length, offset, err);
    // After a short write only the whole blocks stored count as rewritten.
    const std::size_t shown = put == length ? put : put - put % kBlockSize;
    ShowRows(g_run.byteCount, shown);
    if (put != length) {
        if (job != nullptr) FinishDecryptSpan(*job);
        g_run.byteCount += static_cast<std::int64_t>(shown);
        FailFile(err == 0 ? 101 : MapErrno(err, IoKind::Write), place::kDataWrite, err);
    }
    StartWriteBack(g_run.dataFile, offset, put);
    g_run.byteCount += static_cast<std::int64_t>(put);
}

[[noreturn]] void FailRead(int err) { FailFile(MapErrno(err, IoKind::Read), place::kDataRead, err); }

// Encrypts the open file chunk by chunk from `offset` (g_run.feedback in force there). True
// when a second break stopped it early.
bool EncryptFile(std::uint64_t offset) {
    std::uint8_t* data = ChunkBuffer(0);
    for (;;) {
        // A second break stops at this block boundary; EncryptChunk also looks within a chunk.
        if (BreakCount() >= 2) return true;
        Chunk chunk;
        ReadChunk(chunk, data, offset, kEncryptChunkBytes);
        if (chunk.readError != 0) FailRead(chunk.readError);
        if (chunk.length == 0) return false;
        JournalNoteOldBytes(0, data, chunk.length, offset);
        const std::size_t done = EncryptChunk(data, chunk.length);
        JournalBeforeWrite(0);
        WriteBack(data, done, offset, nullptr);
        // More may follow: what is written so far is flushed meanwhile, which leaves the
        // flush at the close little to do.
        if (done == kEncryptChunkBytes) StartBackgroundFlush(g_run.dataFile);
        if (done == chunk.length) JournalAfterWrite(0, data);
        offset += done;
        if (done != chunk.length) return true;
        if (chunk.length % kBlockSize != 0) return false;  // a short block is always the last
    }
}

// Decrypts the open file from `offset` (g_run.feedback in force there): while the threads
// decipher one chunk, the chunk before it is written back and the one after it is read, in
// the order of the block loop (each chunk is written only after the one before it). True
// when a second break stopped it early.
bool DecryptFile(std::uint64_t offset) {
    std::uint8_t* buffers[2] = {ChunkBuffer(0), ChunkBuffer(1)};
    Chunk chunks[2];
    ReadChunk(chunks[0], buffers[0], offset, kDecryptChunkBytes);
    if (chunks[0].readError != 0) FailRead(chunks[0].readError);
    if (chunks[0].length == 0) return false;
    JournalNoteOldBytes(0, chunks[0].data, chunks[0].length, chunks[0].offset);
    DecryptJob job;
    StartDecryptSpan(job, g_run.cipherPath, *g_run.tables, g_run.feedback, chunks[0].data,
                     chunks[0].length, DefaultDecryptThreads(chunks[0].length, UsableCores()));
    int now = 0;
    bool written = true;  // the chunk before `now` is on the disk already (there is none yet)
    for (;;) {
        Chunk& current = chunks[now];
        Chunk& other = chunks[1 - now];
        if (!written) {
            JournalBeforeWrite(1 - now);
            WriteBack(other.data, other.length, other.offset, &job);
            StartBackgroundFlush(g_run.dataFile);  // as when encrypting
            JournalAfterWrite(1 - now, other.data);
        }
        const bool more = current.length == kDecryptChunkBytes && BreakCount() < 2;
        if (more) {
            ReadChunk(other, buffers[1 - now], current.offset + current.length, kDecryptChunkBytes);
            if (other.readError == 0) JournalNoteOldBytes(1 - now, other.data, other.length, other.offset);
        }
        FinishDecryptSpan(job);
        // A second break: the chunk just deciphered is not written, so the count stays exact.
        if (BreakCount() >= 2) return true;
        if (!more || other.readError != 0 || other.length == 0) {
            JournalBeforeWrite(now);
            WriteBack(current.data, current.length, current.offset, nullptr);
            JournalAfterWrite(now, current.data);
            if (more && other.readError != 0) FailRead(other.readError);
            return false;
        }
        StartDecryptSpan(job, g_run.cipherPath, *g_run.tables, g_run.feedback, other.data,
                         other.length, DefaultDecryptThreads(other.length, UsableCores()));
        written = false;
        now = 1 - now;
    }
}

// Flushes the open file's data now; a failure ends the run as a failing close would.
void FlushDataOrFail() {
    if (const int err = FlushDataNow(g_run.dataFile); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, g_run.currentPath, err);
}

// Finishes the hot zone that an interrupted pass left (the plan's direction is the run's
// now), counting it on the rows, and makes it durable. Returns where the pass goes on, or
// kStopped when a second break stopped it or a sector of the zone cannot be told (the run
// then falls short, and the file and its record stay as they are).
constexpr std::uint64_t kStopped = ~std::uint64_t{0};
std::uint64_t RecoverZone(const ResumePlan& plan) {
    std::uint8_t* data = ChunkBuffer(0);
    g_run.feedback = plan.feedback;
    g_run.byteCount = static_cast<std::int64_t>(plan.committed);
    for (std::uint64_t offset = plan.committed; offset < plan.zoneEnd;) {
        if (BreakCount() >= 2) return kStopped;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kDecryptChunkBytes, plan.zoneEnd - offset));
        Chunk chunk;
        ReadChunk(chunk, data, offset, size);
        if (chunk.readError != 0) FailRead(chunk.readError);
        if (chunk.length != size) FailRead(EIO);  // shorter than when its record was made
        if (!RecoverSpan(plan, data, offset, size, g_run.feedback)) {
            // Neither what the interrupted run left nor what was there before: never guessed.
            NoteShortfall(g_run.currentPath + " is left as it is from byte " + std::to_string(offset) +
                          ": it does not hold what the interrupted run left there");
            return kStopped;
        }
        WriteBack(data, size, offset, nullptr);
        offset += size;
    }
    FlushDataOrFail();
    return plan.zoneEnd;
}

// One whole pass over the open file in the run's direction, announced, from the start or
// from where `plan` (if any) lets an interrupted pass go on. True when a second break
// stopped it early.
bool RewritePass(const ResumePlan* plan) {
    ConsoleWrite(g_run.decrypting ? "Decrypting " : "Encrypting ");
    ConsoleWriteLine(g_run.currentPath);
    g_run.byteCount = 0;
    ResetFeedback(g_run.feedback, g_run.initVector);
    std::uint64_t from = 0;
    if (plan != nullptr) from = RecoverZone(*plan);
    bool stopped = from == kStopped;
    if (!stopped) {
        JournalStartPass(from);
        stopped = g_run.decrypting ? DecryptFile(from) : EncryptFile(from);
    }
    if (stopped) {
        // Off a terminal every row is in the stream already; a terminal may lag behind.
        if (ConsoleIsTerminal()) ShowCurrentRow(false);
    } else {
        ShowCurrentRow(true);
        ConsoleEndLine();
    }
    return stopped;
}

}  // namespace

std::string SplitDirectoryPrefix(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
}

void ProcessFileSpec(const std::string& spec) {
    g_run.currentSpec = spec;
    if (spec.empty()) return;  // an empty specification names no file
    g_run.directoryPrefix = SplitDirectoryPrefix(g_run.currentSpec);
    std::string name;
    bool found = StartSearch(g_run.search, g_run.currentSpec, name);
    while (found) {
        ProcessFile(g_run.directoryPrefix + name);
        found = ContinueSearch(g_run.search, name);
    }
}

void ProcessFile(const std::string& path) {
    g_run.currentPath = path;
    OpenFile& file = g_run.dataFile;
    if (const int err = OpenDataFile(path, file); err != 0)
        ReportSystemError(err, IoKind::Other, place::kDataOpen, path);
    g_run.filesFound = true;
    if (IsKeyFileOfRun(file)) {
        CloseFile(file);
        ConsoleWrite("Skipping ");
        ConsoleWrite(path);
        ConsoleWriteLine(": it holds a key of this run.");
        return;
    }
    // What an interrupted run left of this file comes first.
    ResumePlan plan = PlanResume();
    if (plan.action == ResumeAction::Skip || plan.action == ResumeAction::Leave) {
        CloseFile(file);
        return;
    }
    SetBreaksDeferred(true);
    bool stopped = false;
    if (plan.action == ResumeAction::FinishOther) {
        g_run.decrypting = !g_run.decrypting;
        stopped = RewritePass(&plan);
        g_run.decrypting = !g_run.decrypting;
        // That pass is on the disk before the record of the next one can replace its own.
        if (!stopped) FlushDataOrFail();
    }
    if (!stopped) stopped = RewritePass(plan.action == ResumeAction::Resume ? &plan : nullptr);
    ForgetPlan(plan);
    if (!stopped) JournalFinishFile();
    if (const int err = FlushAndClose(file); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, path, err);
    SetBreaksDeferred(false);
    JournalAfterFile();
    ReportHeldConsoleFailure();
    CheckForBreak();
}
