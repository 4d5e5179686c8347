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
#include "state/settings.h"

bool IsKeyFileOfRun(const OpenFile& file) {
    return std::any_of(g_run.keyFilesInUse.begin(), g_run.keyFilesInUse.end(),
                       [&](const FileIdentity& id) { return SameFile(file, id.device, id.inode); });
}

namespace {

std::uint8_t* g_chunkBuffers[kChunkBufferCount];

}  // namespace

std::uint8_t* ChunkBuffer(int which) {
    std::uint8_t*& buffer = g_chunkBuffers[which];
    if (buffer == nullptr) {
        buffer = static_cast<std::uint8_t*>(AllocateSecretOrFail(kChunkBufferBytes));
        if (buffer == nullptr) ReportRunError(203, place::kDataMemory);
    } else {
        TakeSecretBack(buffer);  // in case ReleaseChunkBuffers gave it back
    }
    return buffer;
}

void ReleaseChunkBuffers(int from) {
    for (int i = from; i < kChunkBufferCount; ++i)
        if (g_chunkBuffers[i] != nullptr) ReleaseSecret(g_chunkBuffers[i]);
}

void SkipFile(const std::string& path, const char* why) {
    ConsoleWrite("Skipping ");
    ConsoleWrite(path);
    ConsoleWriteLine(std::string(": ") + why + ".");
    NoteShortfall("skipped " + path + ": " + why);
}

void AnnounceFile(std::int64_t length) {
    ConsoleWrite(g_run.decrypting ? "Decrypting " : "Encrypting ");
    ConsoleWriteLine(g_run.currentPath);
    BeginFileProgress(length);
}

void FailFile(int code, std::uint32_t where, int err) {
    JournalSaveBeforeStop();
    if (g_run.byteCount > 0) ShowStoppedRow(g_run.byteCount);
    ReportRunError(code, where, g_run.currentPath, err);
}

void FailRead(int err) { FailFile(MapErrno(err, IoKind::Read), place::kDataRead, err); }

void FailWrite(int err) { FailFile(err == 0 ? 101 : MapErrno(err, IoKind::Write), place::kDataWrite, err); }

void FailClose(int err) {
    JournalSaveBeforeStop();
    ReportRunError(MapErrno(err, IoKind::Write), place::kDataClose, g_run.currentPath, err);
}

std::size_t RestoreTornBlock(OpenFile& file, const FeedbackRegister& entry, const std::uint8_t* data,
                             std::uint64_t offset, std::size_t length, std::size_t put) {
    const std::size_t start = put - put % kBlockSize;
    CipherBlock original = OriginalBlock(*g_run.tables, g_run.decrypting, entry, data, start / kBlockSize,
                                         std::min(kBlockSize, length - start));
    std::size_t end = put;
    while (end > start) {
        int err = 0;
        if (WriteAt(file, &original[end - 1 - start], 1, offset + end - 1, err) != 1) break;
        --end;
    }
    WipeMemory(original.data(), original.size());
    return end;
}

void FailDataFile(int err, IoKind kind, std::uint32_t where, const std::string& path) {
    JournalSaveBeforeStop();
    ReportSystemError(err, kind, where, path);
}
