/*
 * Keeps the run's large work buffers in secret memory, allocated when first asked for. Chunk
 * buffers and the scratch go through Take, which also takes back a released buffer, so their
 * pointers stay the same. Stream buffers own no memory: they are slices of chunk buffer 1, set by
 * TakeStreamBuffers.
 */
#include "pipeline/buffers.h"

#include "console/run_end.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"

namespace {

std::uint8_t* g_chunkBuffers[kChunkBufferCount];
std::uint8_t* g_scratch = nullptr;
bool g_batchInHand = false;
std::uint8_t* g_streamBuffers[kStreamBufferCount];
// 16 buffers of 256 KiB fill one 4 MiB chunk buffer exactly.
static_assert(kStreamBufferCount * kStreamBufferBytes <= kChunkBufferBytes);

std::uint8_t* Take(std::uint8_t*& buffer, std::size_t bytes) {
    if (buffer == nullptr) {
        buffer = static_cast<std::uint8_t*>(AllocateSecretOrFail(bytes));
        if (buffer == nullptr) ReportRunError(203, place::kDataMemory);
    } else {
        TakeSecretBack(buffer);  // in case ReleaseChunkBuffers gave it back
    }
    return buffer;
}

}  // namespace

std::uint8_t* ChunkBuffer(int which) { return Take(g_chunkBuffers[which], kChunkBufferBytes); }

// `bytes` counts only on the first call; later calls get that same block.
std::uint8_t* SumsScratch(std::size_t bytes) { return Take(g_scratch, bytes); }

void ReleaseChunkBuffers(int from) {
    for (int i = from; i < kChunkBufferCount; ++i)
        if (g_chunkBuffers[i] != nullptr) ReleaseSecret(g_chunkBuffers[i]);
    if (g_scratch != nullptr) ReleaseSecret(g_scratch);
}

void SetBatchInHand(bool inHand) { g_batchInHand = inHand; }

int PassChunkBuffers() { return g_batchInHand ? kChunkBufferCount - 1 : kChunkBufferCount; }

void TakeStreamBuffers() {
    constexpr int kStreamChunk = 1;
    std::uint8_t* const chunk = ChunkBuffer(kStreamChunk);
    for (unsigned w = 0; w < kStreamBufferCount; ++w) g_streamBuffers[w] = chunk + w * kStreamBufferBytes;
    // Starting at 2 keeps chunk buffer 1, which the slices point into.
    ReleaseChunkBuffers(kStreamChunk + 1);
}

std::uint8_t* StreamBuffer(unsigned worker) { return g_streamBuffers[worker]; }

std::uint8_t* BatchArena(int which) {
    static std::uint8_t* arenas[kArenaCount] = {};
    // No TakeSecretBack is needed here, since ReleaseChunkBuffers leaves the arenas alone.
    std::uint8_t*& arena = arenas[which];
    if (arena == nullptr) {
        arena = static_cast<std::uint8_t*>(AllocateSecretOrFail(kArenaBytes));
        if (arena == nullptr) ReportRunError(203, place::kDataMemory);
    }
    return arena;
}
