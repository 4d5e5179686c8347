/*
 * Serves bytes one at a time through a peek and skip pair; only a peek that finds the bytes at
 * hand used up reads from the file. A memory stream has no file and simply ends.
 */
#include "keys/text_stream.h"

#include "keys/text_read.h"

TextStream MemoryTextStream(const std::uint8_t* data, std::size_t size) {
    TextStream stream;
    stream.data = data;
    stream.size = size;
    stream.drained = true;
    return stream;
}

void AttachTextStream(TextStream& stream, int fd) {
    stream.fd = fd;
    // This points into the stream itself, so a copy would still refer to the first stream's buffer
    // until its next refill.
    stream.data = stream.buffer.data();
    stream.size = 0;
    stream.pos = 0;
    stream.drained = false;
    stream.delivered = 0;
}

int PeekTextByte(TextStream& stream) {
    if (stream.pos < stream.size) return stream.data[stream.pos];
    if (stream.fd < 0 || stream.drained) return -1;
    // After 65536 delivered bytes the room is 0, which ends the stream without another read.
    const std::size_t room = kKeyTextLimit - stream.delivered;
    const std::size_t got = room == 0
                                ? 0
                                : ReadTextChunk(stream.fd, stream.buffer.data(),
                                                room < stream.buffer.size() ? room : stream.buffer.size());
    stream.delivered += got;
    stream.data = stream.buffer.data();
    stream.size = got;
    stream.pos = 0;
    if (got == 0) {
        stream.drained = true;
        return -1;
    }
    return stream.data[0];
}

void SkipTextByte(TextStream& stream) { ++stream.pos; }
