#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<int>;

Keys Zero(int scanCode) { return {0, scanCode}; }

// Feeds `input` to the decoder in pieces cut at `cuts` (ascending offsets), the way the
// terminal reader does: bytes that ask for more wait for the next piece, and after the last
// piece the wait times out.
Keys DecodeInPieces(const std::string& input, const std::vector<std::size_t>& cuts) {
    Keys keys;
    std::string pending;
    auto drain = [&](bool moreMayFollow) {
        while (!pending.empty()) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending.data());
            const KeyDecodeResult r = DecodeKeyBytes(bytes, pending.size(), moreMayFollow);
            if (r.needMore) {
                EXPECT_TRUE(moreMayFollow);
                EXPECT_EQ(r.consumed, 0u);
                EXPECT_LT(pending.size(), kMaxKeySequence);
                return;
            }
            EXPECT_GE(r.consumed, 1u);
            EXPECT_LE(r.consumed, pending.size());
            if (r.consumed == 0) return;
            keys.insert(keys.end(), r.keys, r.keys + r.keyCount);
            pending.erase(0, r.consumed);
        }
    };
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        pending += input.substr(from, cut - from);
        from = cut;
        drain(true);
    }
    pending += input.substr(from);
    drain(true);
    drain(false);
    return keys;
}

Keys Decode(const std::string& input) { return DecodeInPieces(input, {}); }

struct Case {
    const char* family;
    std::string bytes;
    Keys keys;
};

// Every key of every terminal family, with and without modifiers.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // plain bytes
        {"plain", "a", {'a'}},
        {"plain", "\r", {13}},
        {"plain", "\n", {13}},
        {"plain", "\x7f", {8}},
        {"plain", "\b", {8}},
        {"plain", "\t", {9}},
        {"plain", "\x1a", {26}},
        {"plain", "\x03", {3}},
        // Ctrl-@ sends a NUL byte; a PC keyboard gives 0 and scan code 3 for it, never a lone 0.
        {"plain", std::string(1, '\0'), Zero(3)},
        // UTF-8: one key, the code page 437 code where it has one (upper half only), else '?'
        {"utf-8", "\xc3\xa9", {0x82}},         // e acute
        {"utf-8", "\xc3\x87", {0x80}},         // C cedilla, the first of the half
        {"utf-8", "\xc3\x9f", {0xE1}},         // sharp s
        {"utf-8", "\xce\xb1", {0xE0}},         // alpha
        {"utf-8", "\xe2\x96\x91", {0xB0}},     // light shade
        {"utf-8", "\xe2\x95\x90", {0xCD}},     // double horizontal line
        {"utf-8", "\xe2\x96\xa0", {0xFE}},     // black square
        {"utf-8", "\xc2\xa0", {0xFF}},         // no-break space, the last of the half
        {"utf-8", "\xe2\x82\xac", {'?'}},      // euro sign: not in the code page
        {"utf-8", "\xe2\x86\x90", {'?'}},      // left arrow: lower half (code 27, ESC)
        {"utf-8", "\xe2\x99\xaa", {'?'}},      // note: lower half (code 13, Enter)
        {"utf-8", "\xf0\x9f\x98\x80", {'?'}},  // four bytes
        {"utf-8", "\xe0\x80\x80", {'?'}},      // overlong form of NUL
        {"utf-8", "\xc3\xa9\xc3\xa9", {0x82, 0x82}},
        // a byte of another character set stands for itself
        {"8-bit", "\xe9", {0xE9}},
        {"8-bit", "\xe9x", {0xE9, 'x'}},
        {"8-bit", "\x82", {0x82}},
        {"8-bit", "\xff", {0xFF}},
        // a UTF-8 character cut short is one key press
        {"utf-8 cut", "\xe2\x82", {'?'}},
        {"utf-8 cut", "\xe2\x82x", {'?', 'x'}},
        {"utf-8 cut", "\xf0\x9f\x98\r", {'?', 13}},
        // xterm, normal and application cursor keys
        {"xterm", "\x1b[A", Zero(72)},
        {"xterm", "\x1b[B", Zero(80)},
        {"xterm", "\x1b[C", Zero(77)},
        {"xterm", "\x1b[D", Zero(75)},
        {"xterm", "\x1bOA", Zero(72)},
        {"xterm", "\x1bOB", Zero(80)},
        {"xterm", "\x1bOC", Zero(77)},
        {"xterm", "\x1bOD", Zero(75)},
        {"xterm", "\x1b[H", Zero(71)},
        {"xterm", "\x1b[F", Zero(79)},
        {"xterm", "\x1bOH", Zero(71)},
        {"xterm", "\x1bOF", Zero(79)},
        {"xterm", "\x1bOP", Zero(59)},
        {"xterm", "\x1bOQ", Zero(60)},
        {"xterm", "\x1bOR", Zero(61)},
        {"xterm", "\x1bOS", Zero(62)},
        {"xterm", "\x1b[15~", Zero(63)},
        {"xterm", "\x1b[17~", Zero(64)},
        {"xterm", "\x1b[18~", Zero(65)},
        {"xterm", "\x1b[19~", Zero(66)},
        {"xterm", "\x1b[20~", Zero(67)},
        {"xterm", "\x1b[21~", Zero(68)},
        {"xterm", "\x1b[23~", Zero(133)},
        {"xterm", "\x1b[24~", Zero(134)},
        {"xterm", "\x1b[2~", Zero(82)},
        {"xterm", "\x1b[3~", Zero(83)},
        {"xterm", "\x1b[5~", Zero(73)},
        {"xterm", "\x1b[6~", Zero(81)},
        {"xterm", "\x1b[Z", Zero(15)},
        // xterm with modifiers: the plain key's code
        {"xterm mod", "\x1b[1;5A", Zero(72)},
        {"xterm mod", "\x1b[1;2B", Zero(80)},
        {"xterm mod", "\x1b[1;3C", Zero(77)},
        {"xterm mod", "\x1b[1;6D", Zero(75)},
        {"xterm mod", "\x1b[1;5H", Zero(71)},
        {"xterm mod", "\x1b[1;2F", Zero(79)},
        {"xterm mod", "\x1b[1;2P", Zero(59)},
        {"xterm mod", "\x1b[1;5S", Zero(62)},
        {"xterm mod", "\x1b[15;2~", Zero(63)},
        {"xterm mod", "\x1b[24;8~", Zero(134)},
        {"xterm mod", "\x1b[3;5~", Zero(83)},
        {"xterm mod", "\x1b[6;3~", Zero(81)},
        {"xterm mod", "\x1bO2P", Zero(59)},
        {"xterm mod", "\x1bO5A", Zero(72)},
        // xterm application keypad
        {"keypad", "\x1bOM", {13}},
        {"keypad", "\x1bOp", {'0'}},
        {"keypad", "\x1bOy", {'9'}},
        {"keypad", "\x1bOk", {'+'}},
        {"keypad", "\x1bOo", {'/'}},
        // VT220 editing keypad: Find, Select
        {"vt220", "\x1b[1~", Zero(71)},
        {"vt220", "\x1b[4~", Zero(79)},
        // Linux console
        {"linux", "\x1b[[A", Zero(59)},
        {"linux", "\x1b[[B", Zero(60)},
        {"linux", "\x1b[[C", Zero(61)},
        {"linux", "\x1b[[D", Zero(62)},
        {"linux", "\x1b[[E", Zero(63)},
        // rxvt
        {"rxvt", "\x1b[11~", Zero(59)},
        {"rxvt", "\x1b[12~", Zero(60)},
        {"rxvt", "\x1b[13~", Zero(61)},
        {"rxvt", "\x1b[14~", Zero(62)},
        {"rxvt", "\x1b[7~", Zero(71)},
        {"rxvt", "\x1b[8~", Zero(79)},
        {"rxvt", "\x1b[11^", Zero(59)},
        {"rxvt", "\x1b[23$", Zero(133)},
        {"rxvt", "\x1b[2^", Zero(82)},
        {"rxvt", "\x1b[3$", Zero(83)},
        {"rxvt", "\x1b[5@", Zero(73)},
        {"rxvt", "\x1b[7$", Zero(71)},
        {"rxvt", "\x1b[a", Zero(72)},
        {"rxvt", "\x1b[b", Zero(80)},
        {"rxvt", "\x1b[c", Zero(77)},
        {"rxvt", "\x1b[d", Zero(75)},
        {"rxvt", "\x1bOa", Zero(72)},
        {"rxvt", "\x1bOd", Zero(75)},
        // sequences naming no key are one key each: zero and scan code 0
        {"unknown", "\x1b[E", Zero(0)},
        {"unknown", "\x1b[G", Zero(0)},
        {"unknown", "\x1b[99~", Zero(0)},
        {"unknown", "\x1b[16~", Zero(0)},
        {"unknown", "\x1b[200~", Zero(0)},
        {"unknown", "\x1b[?1;2c", Zero(0)},
        {"unknown", "\x1b[<0;10;5M", Zero(0)},
        {"unknown", "\x1b[1 q", Zero(0)},
        {"unknown", "\x1b[[Z", Zero(0)},
        {"unknown", "\x1bOZ", Zero(0)},
        {"unknown", "\x1bO1;5E", Zero(0)},
        // Alt with a key: ESC and the key's character
        {"alt", "\x1bx", Zero(0)},
        {"alt",
         "\x1b"
         "D",
         Zero(0)},
        {"alt", "\x1b ", Zero(0)},
        {"alt", "\x1b\x7f", Zero(0)},      // Alt+Backspace
        {"alt", "\x1b\xc3\xa9", Zero(0)},  // Alt with e acute
        {"alt", "\x1b\xe9", Zero(0)},      // the same from an 8-bit terminal
    };
    return cases;
}

TEST(KeyDecoder, EveryKeyOfEveryFamily) {
    for (const Case& c : Cases()) {
        EXPECT_EQ(Decode(c.bytes), c.keys) << c.family << " " << testing::PrintToString(c.bytes);
    }
}

// A sequence arriving in two pieces, cut anywhere, or byte by byte decodes the same.
TEST(KeyDecoder, SequencesSplitAnywhere) {
    for (const Case& c : Cases()) {
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            EXPECT_EQ(DecodeInPieces(c.bytes, {cut}), c.keys) << c.family << " cut " << cut;
            everyByte.push_back(cut);
        }
        EXPECT_EQ(DecodeInPieces(c.bytes, everyByte), c.keys) << c.family;
    }
}

// All cases back to back in one stream: each consumes exactly its own bytes.
TEST(KeyDecoder, CasesBackToBack) {
    std::string stream;
    Keys expected;
    for (const Case& c : Cases()) {
        stream += c.bytes;
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    }
    EXPECT_EQ(Decode(stream), expected);
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 7; cut < stream.size(); cut += 7) cuts.push_back(cut);
    EXPECT_EQ(DecodeInPieces(stream, cuts), expected);
}

TEST(KeyDecoder, EscapeOnItsOwn) {
    const struct {
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"\x1b", {27}},  // lone ESC after the timeout
        {"\x1b\x1b", {27, 27}},
        {"\x1b\r", {27, 13}},  // ESC, then a control key
        {"\x1b\x1b[A", {27, 0, 72}},
        {"\x1b[", {0, 0}},  // unfinished at the timeout: one key (Alt+[)
        {"\x1b[1;", {0, 0}},
        {"\x1bO", {0, 0}},  // Alt+O
        {"\x1b[[", {0, 0}},
        {"\x1b[1\r", {0, 0, 13}},  // broken off by a control byte, which is kept
        {"\x1bO\x1b", {0, 0, 27}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
    }
}

TEST(KeyDecoder, IncompleteAsksForMoreWithoutConsuming) {
    for (std::string s : {"\x1b", "\x1b[", "\x1b[1;5", "\x1b[[", "\x1bO", "\x1bO5", "\xc3", "\xe2\x82",
                          "\xf0\x9f\x98", "\x1b\xc3"}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
        const KeyDecodeResult r = DecodeKeyBytes(bytes, s.size(), true);
        EXPECT_TRUE(r.needMore) << testing::PrintToString(s);
        EXPECT_EQ(r.keyCount, 0);
    }
}

// A runaway parameter list is cut off at the limit, as one unknown key, instead of waiting
// for ever.
TEST(KeyDecoder, OverlongSequenceCutOff) {
    for (std::string s : {"\x1b[" + std::string(100, '1'), "\x1bO" + std::string(100, '5')}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
        const KeyDecodeResult r = DecodeKeyBytes(bytes, s.size(), true);
        EXPECT_FALSE(r.needMore);
        EXPECT_EQ(r.consumed, kMaxKeySequence);
        EXPECT_EQ(r.keyCount, 2);
        EXPECT_EQ(r.keys[0], 0);
        EXPECT_EQ(r.keys[1], scan::kUnknown);
    }
}

// Line input takes a UTF-8 character as its bytes: all of them, marked as such; other keys
// are taken as their codes.
TEST(KeyDecoder, Utf8CharacterTakenWholeForLineInput) {
    const struct {
        std::string bytes;
        std::size_t consumed;
        bool utf8;
        int keyCount;
    } cases[] = {
        {"\xc3\xa9z", 2, true, 1},
        {"\xe2\x82\xacz", 3, true, 1},
        {"\xf0\x9f\x98\x80z", 4, true, 1},
        {"\xe2\x82z", 2, true, 1},  // cut short: the bytes as typed
        {"\xe9z", 1, false, 1},
        {"zz", 1, false, 1},
        {"\x1b\xc3\xa9z", 3, false, 2},  // Alt with a character is no character
        {"\x1bOpz", 3, false, 1},        // keypad 0
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        const KeyDecodeResult r = DecodeKeyBytes(bytes, c.bytes.size(), true);
        EXPECT_EQ(r.consumed, c.consumed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(r.utf8, c.utf8) << testing::PrintToString(c.bytes);
        EXPECT_EQ(r.keyCount, c.keyCount) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
