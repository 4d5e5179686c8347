/*
 * Moves one chunk between the file in hand and memory, and keeps hand.byteCount in step with what
 * was written. ReadChunk only records a failure in the chunk, for its caller to act on, while
 * WriteBack handles a failed write itself. Rows are shown from the old count, so the count moves
 * after them.
 */
#include "pipeline/chunk_io.h"

#include "files/files.h"
#include "pipeline/chunk_step.h"
#include "pipeline/file_steps.h"
#include "pipeline/progress.h"

namespace {

void ShowRows(const FileInHand& hand, std::int64_t startCount, std::size_t length) {
    if (length == 0) return;
    ShowRunningRow(hand, startCount + static_cast<std::int64_t>(length));
}

}  // namespace

void ReadChunk(FileInHand& hand, Chunk& chunk, std::uint8_t* data, std::uint64_t offset, std::size_t size) {
    chunk.data = data;
    chunk.offset = offset;
    chunk.length = 0;
    chunk.readError = 0;
    chunk.sums.clear();
    const long long got = ReadAt(hand.file, data, size, offset);
    if (got < 0) {
        // ReadAt returns a failure as a negated code: -5 is kept as 5, with length still 0.
        chunk.readError = static_cast<int>(-got);
    } else {
        chunk.length = static_cast<std::size_t>(got);
    }
}

void WriteBack(FileInHand& hand, const Chunk& chunk, std::size_t length, ChunkStep* running) {
    int err = 0;
    const std::size_t put = WriteAt(hand.file, chunk.data, length, chunk.offset, err);
    if (put != length) {
        if (running != nullptr) FinishChunkStep(*running);
        // A stop on a block boundary tore nothing, so `put` stands as it is.
        const std::size_t shown = put % kBlockSize == 0
                                      ? put
                                      : RestoreTornBlock(hand.file, hand.decrypting, chunk.entry, chunk.data,
                                                         chunk.offset, length, put);
        ShowRows(hand, hand.byteCount, shown);
        hand.byteCount += static_cast<std::int64_t>(shown);
        FailWrite(hand, err);
    }
    ShowRows(hand, hand.byteCount, put);
    StartWriteBack(hand.file, chunk.offset, put);
    hand.byteCount += static_cast<std::int64_t>(put);
}
