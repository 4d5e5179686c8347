/*
 * Collects a key text in one secret buffer that is allocated on the first read and taken back on
 * later ones. Each read overwrites the buffer, so a KeyText is good only until its release or the
 * next read.
 */
#include "keys/key_text.h"

#include "console/console.h"
#include "console/run_end.h"
#include "keys/text_read.h"
#include "keys/text_stream.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"

namespace {

// The extra byte tells a full text from a longer one: 65536 bytes are accepted, a 65537th sets
// overLimit.
constexpr std::size_t kBufferBytes = kKeyTextLimit + 1;

std::uint8_t* g_buffer = nullptr;

}  // namespace

KeyText ReadKeyText(const OpenFile& file) {
    if (g_buffer == nullptr) {
        g_buffer = static_cast<std::uint8_t*>(AllocateSecretOrFail(kBufferBytes));
        if (g_buffer == nullptr) ReportRunError(203, place::kKeyFileRead);
    } else {
        TakeSecretBack(g_buffer);
    }
    ConsoleFlush();
    std::size_t size = 0;
    while (size < kBufferBytes) {
        const std::size_t got = ReadTextChunk(file.fd, g_buffer + size, kBufferBytes - size);
        if (got == 0) break;
        size += got;
    }
    KeyText text;
    text.data = g_buffer;
    text.overLimit = size > kKeyTextLimit;
    text.size = text.overLimit ? kKeyTextLimit : size;
    return text;
}

void ReleaseKeyText(KeyText& text) {
    // A null `data` marks a text already released, which makes a second call do nothing.
    if (text.data != nullptr) ReleaseSecret(g_buffer);
    text.data = nullptr;
    text.size = 0;
}

std::string PipeOverLimitReason() {
    return "a pipe that gives more than " + std::to_string(kKeyTextLimit) +
           " bytes is not read as a key file";
}
