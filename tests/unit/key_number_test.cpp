// The key number syntax: one table of tokens with their readings, each also checked
// against the literal transcription, plus separators, the end and the stream itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keys/key_number.h"
#include "support/reference_keyfile.h"

namespace {

// A stream over `text`, which must outlive it.
TextStream Over(const std::string& text) {
    // The length is passed along because a text may hold NUL bytes, which separate numbers like a
    // space and must not end the text.
    return MemoryTextStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A token and its expected reading; a malformed token is expected to give the value 0.
struct TokenCase {
    std::string text;
    bool malformed;
    std::int32_t value;
};

const std::string kZeros30(30, '0');

// Hexadecimal tokens may use all 32 bits and are read as signed, so $FFFFFFFF is -1, while decimal
// ones stop at 2147483647 on either side of zero. That is why -2147483648 is malformed although
// $80000000 gives the same value. A sign goes before the dollar sign, not behind it.
const TokenCase kTokens[] = {
    {"255", false, 255},
    {"+255", false, 255},
    {"$ff", false, 255},
    {"$FF", false, 255},
    {"$0FF", false, 255},
    {"$fF", false, 255},
    {"-0", false, 0},
    {"+0", false, 0},
    {"007", false, 7},
    {"-$1", false, -1},
    {"-$FF", false, -255},
    {"-255", false, -255},
    {"$FFFFFFFF", false, -1},
    {"$0FFFFFFFF", false, -1},
    {"$80000000", false, INT32_MIN},
    {"-$80000000", false, INT32_MIN},
    {"$7fffffff", false, INT32_MAX},
    {"2147483647", false, INT32_MAX},
    {"-2147483647", false, -INT32_MAX},
    {"268435456", false, 268435456},
    {"0000000002147483647", false, INT32_MAX},
    {"$000000000000000000000000000001", false, 1},
    {kZeros30 + "255", false, 25},            // 33 characters: read as the first 32
    {std::string(31, '0') + "7x", false, 7},  // the dropped 33rd character is not examined
    {"$100000000", true, 0},
    {"2147483648", true, 0},
    {"-2147483648", true, 0},
    {"4294967295", true, 0},
    {"2684354560", true, 0},
    {"2147483650", true, 0},
    {std::string(1, '1') + std::string(32, '0'), true, 0},
    {"1,2", true, 0},
    {"12a", true, 0},
    {"1.0", true, 0},
    {"1e2", true, 0},
    {"$", true, 0},
    {"+", true, 0},
    {"-", true, 0},
    {"--1", true, 0},
    {"+-1", true, 0},
    {"$-1", true, 0},
    {"$+1", true, 0},
    {"+$", true, 0},
    {"-$", true, 0},
    {"$$1", true, 0},
    {"0x10", true, 0},
    {"$g", true, 0},
    {"1$", true, 0},
    {"1-", true, 0},
    {"12\x7f", true, 0},
    {"\xb2", true, 0},
    {"$1\xff", true, 0},
    {",", true, 0},
};

// Every number of `text` as the program reads it, compared token by token with the
// transcription; returns the program's readings.
std::vector<KeyNumberScan> ScanAll(const std::string& text) {
    TextStream stream = Over(text);
    // The transcription keeps its own position, which each call moves on. Comparing it with the
    // stream's position shows that both consumed the same bytes, not merely that they read equal
    // values.
    std::size_t refPos = 0;
    std::vector<KeyNumberScan> scans;
    for (;;) {
        const KeyNumberScan scan = ScanKeyNumber(stream);
        const RefNumber ref = RefReadKeyNumber(text, refPos);
        EXPECT_EQ(scan.found, ref.found) << text;
        EXPECT_EQ(scan.malformed, ref.malformed) << text;
        EXPECT_EQ(scan.value, ref.value) << text;
        EXPECT_EQ(stream.pos, refPos) << text;
        EXPECT_EQ(AtTextEnd(stream), RefAtEnd(text, refPos)) << text;
        // Tested after the comparisons, so the final scan, which finds nothing, is checked like
        // the others but not returned.
        if (!scan.found) return scans;
        scans.push_back(scan);
    }
}

}  // namespace

TEST(KeyNumber, TokenTable) {
    for (const TokenCase& c : kTokens) {
        // Each token is read alone, where the end of the text closes it, and again with separators
        // on both sides.
        for (const std::string& around : {std::string(""), std::string(" \r\n")}) {
            const std::string text = around + c.text + around;
            const auto scans = ScanAll(text);
            // A single number must come back even from an overlong token, whose dropped tail may
            // not start a second one. It also guards the access to scans[0].
            ASSERT_EQ(scans.size(), 1u) << text;
            EXPECT_EQ(scans[0].malformed, c.malformed) << text;
            EXPECT_EQ(scans[0].value, c.value) << text;
        }
    }
}

TEST(KeyNumber, SeparatorsAndTheEnd) {
    // Codes 0..32 but 26 separate; the byte that ends a token stays unread.
    std::string separators;
    for (int c = 0; c <= 32; ++c)
        if (c != kCtrlZ) separators += static_cast<char>(c);
    // Form feed and vertical tab stand alone between the middle tokens, so each has to separate by
    // itself.
    const std::string text = separators + "12" + separators + "$a\f-3\v4" + separators;
    const auto scans = ScanAll(text);
    ASSERT_EQ(scans.size(), 4u);
    EXPECT_EQ(scans[0].value, 12);
    EXPECT_EQ(scans[1].value, 10);
    EXPECT_EQ(scans[2].value, -3);
    EXPECT_EQ(scans[3].value, 4);

    const std::string tail = "77\t8";
    TextStream stream = Over(tail);
    EXPECT_EQ(ScanKeyNumber(stream).value, 77);
    EXPECT_EQ(PeekTextByte(stream), '\t');
    EXPECT_FALSE(AtTextEnd(stream));
}

TEST(KeyNumber, CtrlZEndsTheTextAndIsNotConsumed) {
    for (const std::string text : {"", "  \r\n", "\x1a", " \t\x1a 5",
                                   "4\x1a"
                                   "5"}) {
        // The stream reads from the loop's own copy of the text, which lives until the end of the
        // body.
        TextStream stream = Over(text);
        KeyNumberScan scan = ScanKeyNumber(stream);
        // This text has a number before the Ctrl-Z, so one more scan is needed to arrive there.
        // The 5 behind it must stay unread. The literal is split because "\x1a5" would be taken as
        // one longer escape.
        if (text ==
            "4\x1a"
            "5") {
            EXPECT_EQ(scan.value, 4);
            scan = ScanKeyNumber(stream);
        }
        EXPECT_FALSE(scan.found) << text;
        EXPECT_EQ(scan.value, 0);
        EXPECT_TRUE(AtTextEnd(stream));
        EXPECT_FALSE(ScanKeyNumber(stream).found);  // stays in front of the Ctrl-Z
        ScanAll(text);
    }
    const std::string blank = " ";
    TextStream blankStream = Over(blank);
    EXPECT_FALSE(AtTextEnd(blankStream));  // a separator is not the end
}

TEST(KeyNumber, ReadKeyNumberPassesWellFormedValues) {
    const std::string text = " -$10 9 ";
    TextStream stream = Over(text);
    EXPECT_EQ(ReadKeyNumber(stream, 0x00040003), -16);
    EXPECT_EQ(ReadKeyNumber(stream, 0x00040003), 9);
    // Only a space is left, and a read that finds no number gives 0.
    EXPECT_EQ(ReadKeyNumber(stream, 0x00040003), 0);
}

TEST(TextStream, FileRefillsMatchMemory) {
    // Tokens straddle the 4096-byte refill boundaries, one of them a long dropped tail.
    std::string text;
    std::size_t tokens = 0;
    // At 13000 bytes the text crosses the boundaries at 4096, 8192 and 12288.
    for (int i = 0; text.size() < 13000; ++i, ++tokens) {
        text += std::to_string(i * 7919 % 100000);
        // Every fifth token grows by 37 nines, past the 32 characters that are read. It must still
        // count as one token, with its tail skipped even where a refill falls inside it.
        text += (i % 5 == 0) ? std::string(37, '9') : "";
        text += (i % 3 == 0) ? "\r\n" : " ";
    }
    // A writable array, because mkstemp puts the chosen name in place of the X's.
    char name[] = "/tmp/tolvanex_text_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Writing left the file offset at the end, so without this the stream would find no text.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    auto fileStream = std::make_unique<TextStream>();
    AttachTextStream(*fileStream, fd);
    TextStream memory = Over(text);
    std::size_t count = 0;
    for (;; ++count) {
        const KeyNumberScan a = ScanKeyNumber(*fileStream);
        const KeyNumberScan b = ScanKeyNumber(memory);
        ASSERT_EQ(a.found, b.found);
        ASSERT_EQ(a.malformed, b.malformed);
        ASSERT_EQ(a.value, b.value);
        if (!a.found) break;
    }
    // Two streams that both ended too early would agree with each other; the count from the
    // generator rules that out.
    EXPECT_EQ(count, tokens);
    EXPECT_TRUE(AtTextEnd(*fileStream));
    close(fd);
    std::remove(name);
}
