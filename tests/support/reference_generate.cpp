/*
 * Builds the cipher's tables from a key, one box of 256 entries at a time. RefGenerateTables
 * carries a 16-byte state through 160 boxes: each box is filled from the current state, which is
 * then permuted and looked up in that same box, so the boxes can only be made in order.
 * RefBuildBox puts each value from 255 down to 0 into a free slot, which makes every box a
 * permutation of the byte values.
 */
#include "support/reference_generate.h"

CipherBlock RefPermuteBits(const CipherBlock& in) {
    CipherBlock out{};
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned b = 0; b < 8; ++b) {
            unsigned from = (i + b) % 16;
            unsigned bit = (in[from] >> b) & 1u;
            if (bit == 1) out[i] = static_cast<std::uint8_t>(out[i] | (1u << b));
        }
    }
    return out;
}

// Eight steps use each mask from 1 to 128 once, so the result is 0..255. From p0 = 2 and m0 = 64
// it takes bits 6 and 7 of byte 2, then bits 0 to 5 of byte 3.
std::uint16_t RefWideWindow(const CipherBlock& state, unsigned p0, unsigned m0) {
    unsigned p = p0;
    unsigned m = m0;
    std::uint16_t w = 0;
    for (int step = 0; step < 8; ++step) {
        w = static_cast<std::uint16_t>(w | (state[p] & m));
        m = m * 2;
        if (m > 128) {
            m = 1;
            p = p + 1;
            if (p == 16) p = 0;
        }
    }
    return w;
}

// Bit 7 is never used, so the result is 0..127. From p0 = 14 and m0 = 64 it takes bit 6 of byte
// 14, then bits 0 to 5 of byte 1 (14 + 3 - 16).
std::uint16_t RefNarrowWindow(const CipherBlock& state, unsigned p0, unsigned m0) {
    unsigned p = p0;
    unsigned m = m0;
    std::uint16_t w = 0;
    for (int step = 0; step < 7; ++step) {
        w = static_cast<std::uint16_t>(w | (state[p] & m));
        m = m * 2;
        if (m > 64) {
            m = 1;
            p = p + 3;
            if (p > 15) p = p - 16;
        }
    }
    return w;
}

namespace {

// The slot search, flag by flag.
std::uint16_t SearchSlot(const bool (&taken)[256], std::uint16_t t) {
    // Counting starts behind slot 0: with slots 0 and 2 taken and t = 2, slot 1 makes c = 1, slot
    // 2 is passed over and slot 3 is the result. With t = 0 the second loop alone finds the first
    // free slot.
    std::uint16_t c = 0;
    std::uint16_t s = 0;
    while (c < t) {
        s = static_cast<std::uint16_t>(s + 1);
        if (!taken[s]) c = static_cast<std::uint16_t>(c + 1);
    }
    while (taken[s]) s = static_cast<std::uint16_t>(s + 1);
    return s;
}

}  // namespace

void RefBuildBox(const CipherBlock& state, unsigned round, unsigned position, InternalKeys& tables) {
    bool taken[256];
    for (bool& flag : taken) flag = false;
    const unsigned boxStart = round * 4096 + position * 256;

    unsigned p0 = 0;
    unsigned m0 = 1;
    for (unsigned v = 255; v >= 128; --v) {
        std::uint16_t w = RefWideWindow(state, p0, m0);
        // At most 255 * 255 = 65025, which fits 16 bits. As w is at most 255, t is at most v, and
        // with v + 1 slots still free the search stays inside the box.
        std::uint16_t product = static_cast<std::uint16_t>(v * w);
        std::uint16_t t = static_cast<std::uint16_t>(product / 255);
        std::uint16_t s = SearchSlot(taken, t);
        tables.entries[boxStart + s] = static_cast<std::uint8_t>(v);
        taken[s] = true;
        m0 = m0 * 2;
        if (m0 > 128) {
            m0 = 1;
            p0 = p0 + 1;
            if (p0 == 16) p0 = 0;
        }
    }

    p0 = 0;
    m0 = 1;
    for (unsigned v = 127; v >= 1; --v) {
        std::uint16_t w = RefNarrowWindow(state, p0, m0);
        // Here w is at most 127, so dividing by 127 again keeps t within v.
        std::uint16_t product = static_cast<std::uint16_t>(v * w);
        std::uint16_t t = static_cast<std::uint16_t>(product / 127);
        std::uint16_t s = SearchSlot(taken, t);
        tables.entries[boxStart + s] = static_cast<std::uint8_t>(v);
        taken[s] = true;
        m0 = m0 * 2;
        if (m0 > 64) {
            m0 = 1;
            p0 = p0 + 1;
            if (p0 == 16) p0 = 0;
        }
    }

    // After 255 values exactly one slot is free, and it takes the 0.
    unsigned last = 0;
    while (taken[last]) last = last + 1;
    tables.entries[boxStart + last] = 0;
    taken[last] = true;
}

void RefGenerateTables(const CipherKey& key, InternalKeys& tables) {
    CipherBlock state{};
    for (unsigned i = 0; i < 16; ++i) state[i] = key[i];
    for (unsigned r = 0; r < 10; ++r) {
        for (unsigned k = 0; k < 16; ++k) {
            RefBuildBox(state, r, k, tables);
            state = RefPermuteBits(state);
            const unsigned boxStart = r * 4096 + k * 256;
            for (unsigned j = 0; j < 16; ++j) state[j] = tables.entries[boxStart + state[j]];
        }
    }
}
