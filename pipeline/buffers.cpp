#include "pipeline/buffers.h"

#include "console/run_end.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"

namespace {

std::uint8_t* g_chunkBuffers[kChunkBufferCount];
bool g_batchInHand = false;
std::uint8_t* g_streamBuffers[kStreamBufferCount];
static_assert(kStreamBufferCount * kStreamBufferBytes <= kChunkBufferBytes);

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

void SetBatchInHand(bool inHand) { g_batchInHand = inHand; }

int PassChunkBuffers() { return g_batchInHand ? kChunkBufferCount - 1 : kChunkBufferCount; }

void TakeStreamBuffers() {
    constexpr int kStreamChunk = 1;
    std::uint8_t* const chunk = ChunkBuffer(kStreamChunk);
    for (unsigned w = 0; w < kStreamBufferCount; ++w) g_streamBuffers[w] = chunk + w * kStreamBufferBytes;
    ReleaseChunkBuffers(kStreamChunk + 1);
}

std::uint8_t* StreamBuffer(unsigned worker) { return g_streamBuffers[worker]; }

std::uint8_t* BatchArena(int which) {
    static std::uint8_t* arenas[kArenaCount] = {};
    std::uint8_t*& arena = arenas[which];
    if (arena == nullptr) {
        arena = static_cast<std::uint8_t*>(AllocateSecretOrFail(kArenaBytes));
        if (arena == nullptr) ReportRunError(203, place::kDataMemory);
    }
    return arena;
}
