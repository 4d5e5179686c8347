#include "run/file_set.h"

#include <algorithm>
#include <memory>
#include <new>

#include "cipher/engine.h"
#include "cipher/feedback.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "run/progress.h"
#include "run/settings.h"

namespace {

// Large enough that system calls are lost in the work, small enough to stay in the cache
// and keep memory flat. Decryption spreads each chunk over several threads, whose starts
// want a larger chunk to pay off.
constexpr std::size_t kEncryptChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kDecryptChunkBytes = std::size_t{4} << 20;
constexpr std::size_t kBufferBytes = std::max(kEncryptChunkBytes, kDecryptChunkBytes);
// Encryption is checked for a second break this often, a block boundary each time.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

std::uint8_t* ChunkBuffer() {
    static std::unique_ptr<std::uint8_t[]> buffer;
    if (!buffer) {
        buffer.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
        if (!buffer) ReportRunError(203, place::kDataMemory);
        RegisterSecret(buffer.get(), kBufferBytes);
    }
    return buffer.get();
}

bool IsKeyFileOfRun(const OpenFile& file) {
    return std::any_of(g_run.keyFilesInUse.begin(), g_run.keyFilesInUse.end(),
                       [&](const FileIdentity& id) { return SameFile(file, id.device, id.inode); });
}

// Crypts `length` bytes in place; returns how many were done before a second break asked
// to stop (always a whole number of blocks unless all were done).
std::size_t CryptChunk(std::uint8_t* data, std::size_t length) {
    if (g_run.decrypting) {
        DecryptSpan(g_run.cipherPath, *g_run.tables, g_run.feedback, data, length,
                    DefaultDecryptThreads(length));
        return length;
    }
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
    // Every row goes into the stream, formatted in batches that stay in the cache.
    constexpr std::size_t kBatchBytes = kBlockSize << 14;
    static std::string rows;
    for (std::size_t done = 0; done < length; done += kBatchBytes) {
        rows.clear();
        const std::size_t piece = std::min(kBatchBytes, length - done);
        AppendProgressRows(rows, startCount + static_cast<std::int64_t>(done), piece, g_run.decrypting);
        ConsoleWriteRaw(rows);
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
    g_run.byteCount = 0;
    ResetFeedback(g_run.feedback, g_run.initVector);
    ConsoleWrite(g_run.decrypting ? "Decrypting " : "Encrypting ");
    ConsoleWriteLine(path);

    SetBreaksDeferred(true);
    std::uint8_t* chunk = ChunkBuffer();
    const std::size_t chunkBytes = g_run.decrypting ? kDecryptChunkBytes : kEncryptChunkBytes;
    std::uint64_t offset = 0;
    bool stopped = false;
    for (;;) {
        // A second break stops at this block boundary; encryption also looks within a chunk.
        if (BreakCount() >= 2) {
            stopped = true;
            break;
        }
        const long long got = ReadAt(file, chunk, chunkBytes, offset);
        if (got < 0) {
            const int err = static_cast<int>(-got);
            FailFile(MapErrno(err, IoKind::Read), place::kDataRead, err);
        }
        if (got == 0) break;
        const auto length = static_cast<std::size_t>(got);
        const std::size_t done = CryptChunk(chunk, length);
        int err = 0;
        const std::size_t put = WriteAt(file, chunk, done, offset, err);
        // After a short write only the whole blocks stored count as rewritten.
        const std::size_t shown = put == done ? put : put - put % kBlockSize;
        ShowRows(g_run.byteCount, shown);
        if (put != done) {
            g_run.byteCount += static_cast<std::int64_t>(shown);
            FailFile(err == 0 ? 101 : MapErrno(err, IoKind::Write), place::kDataWrite, err);
        }
        StartWriteBack(file, offset, put);
        offset += put;
        g_run.byteCount += static_cast<std::int64_t>(put);
        if (done != length) {
            stopped = true;
            break;
        }
        if (length % kBlockSize != 0) break;  // a short block is always the file's last
    }
    if (stopped) {
        // Off a terminal every row is in the stream already; a terminal may lag behind.
        if (ConsoleIsTerminal()) ShowCurrentRow(false);
    } else {
        ShowCurrentRow(true);
        ConsoleEndLine();
    }
    if (const int err = FlushAndClose(file); err != 0)
        ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, path, err);
    SetBreaksDeferred(false);
    ReportHeldConsoleFailure();
    CheckForBreak();
}
