#include "pipeline/chunk_io.h"

#include "files/files.h"
#include "pipeline/chunk_step.h"
#include "pipeline/file_steps.h"
#include "pipeline/progress.h"
#include "state/settings.h"

namespace {

void ShowRows(std::int64_t startCount, std::size_t length) {
    if (length == 0) return;
    ShowRunningRow(startCount + static_cast<std::int64_t>(length));
}

}  // namespace

void ReadChunk(Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size) {
    chunk.data = data;
    chunk.offset = offset;
    chunk.length = 0;
    chunk.readError = 0;
    chunk.sums.clear();
    const long long got = ReadAt(g_run.dataFile, data, size, offset);
    if (got < 0) {
        chunk.readError = static_cast<int>(-got);
    } else {
        chunk.length = static_cast<std::size_t>(got);
    }
}

void WriteBack(const Chunk& chunk, std::size_t length, ChunkStep* running) {
    int err = 0;
    const std::size_t put = WriteAt(g_run.dataFile, chunk.data, length, chunk.offset, err);
    if (put != length) {
        if (running != nullptr) FinishChunkStep(*running);
        const std::size_t shown =
            put % kBlockSize == 0
                ? put
                : RestoreTornBlock(g_run.dataFile, chunk.entry, chunk.data, chunk.offset, length, put);
        ShowRows(g_run.byteCount, shown);
        g_run.byteCount += static_cast<std::int64_t>(shown);
        FailWrite(err);
    }
    ShowRows(g_run.byteCount, put);
    StartWriteBack(g_run.dataFile, chunk.offset, put);
    g_run.byteCount += static_cast<std::int64_t>(put);
}
