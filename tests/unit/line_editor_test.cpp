/*
 * Feeds key codes to the line editor one at a time and compares the text it holds, what it echoes
 * and whether the line has ended. Most tests build a key sequence with Bytes and Join. Edit runs
 * one through a fresh editor and gathers the results, while the last two tests drive an editor
 * directly, because they need a reset or a look at its buffers. Keys are bytes, yet the expected
 * results count erasing by character and room by byte.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> Bytes(const std::string& s) {
    std::vector<int> keys;
    // Going through unsigned char keeps bytes above 127 positive: "\xc3" becomes key 195, not -61
    // where char is signed.
    for (unsigned char c : s) keys.push_back(c);
    return keys;
}

// Lets a table row mix typed text with bare key codes: Join({Bytes("ab"), {8}, Bytes("c\r")})
// gives 97, 98, 8, 99, 13.
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> keys;
    for (const auto& p : parts) keys.insert(keys.end(), p.begin(), p.end());
    return keys;
}

struct Outcome {
    std::string text;
    std::string echo;
    bool finished = false;
    // Keys left over once the line had ended; they are counted here and not passed to the editor.
    int keysAfterFinish = 0;
};

Outcome Edit(const std::vector<int>& keys) {
    LineEditor editor;
    Outcome out;
    for (int key : keys) {
        if (out.finished) {
            ++out.keysAfterFinish;
            continue;
        }
        const LineEditResult r = EditLineKey(editor, key);
        // The echo of all keys is run together, so a case fixes the order of the echoed bytes but
        // not which key produced them.
        out.echo += r.echo;
        out.finished = r.finished;
    }
    // Copied into a string of its own, since the editor ends with this function.
    out.text = std::string(LineEditorText(editor));
    return out;
}

// Step back, overwrite with a blank, step back again. The cases expect this once per erased
// character, even for the four bytes of kFace.
const std::string kErase = "\b \b";
const std::string kEuro = "\xe2\x82\xac";
const std::string kFace = "\xf0\x9f\x98\x80";

// In the zero key case each 0 takes the next key with it, so the 27, 13 and 8 behind zeros neither
// erase nor end the line, and "ab" is left. In the whole characters case three Backspaces remove 2
// + 3 + 4 bytes and leave "a".
TEST(LineEditor, Table) {
    const struct {
        const char* what;
        std::vector<int> keys;
        std::string text;
        std::string echo;
        bool finished;
    } cases[] = {
        {"typed and ended", Bytes("ab c\r"), "ab c", "ab c\r\n", true},
        {"empty line", {13}, "", "\r\n", true},
        {"unfinished", Bytes("abc"), "abc", "abc", false},
        {"backspace", Join({Bytes("ab"), {8}, Bytes("c\r")}), "ac", "ab" + kErase + "c\r\n", true},
        {"backspace on empty", {8, 8, 'x'}, "x", "x", false},
        {"escape erases line", Join({Bytes("abc"), {27}, Bytes("d")}), "d",
         "abc" + kErase + kErase + kErase + "d", false},
        {"escape on empty", {27}, "", "", false},
        {"controls ignored", {'a', 26, 1, 9, 10, 127, 31, 'b'}, "ab", "ab", false},
        {"zero key ignored with its scan code", {'a', 0, 72, 0, 27, 0, 13, 0, 8, 'b'}, "ab", "ab", false},
        {"zero key scan code above 127", {0, 133, 0, 134, 'x'}, "x", "x", false},
        {"two-byte character", Bytes("\xc3\xa9!"), "\xc3\xa9!", "\xc3\xa9!", false},
        {"backspace erases whole characters", Join({Bytes("a\xc3\xa9" + kEuro + kFace), {8, 8, 8}}), "a",
         "a\xc3\xa9" + kEuro + kFace + kErase + kErase + kErase, false},
        {"escape counts characters, not bytes", Join({Bytes(kEuro + kFace + "z"), {27}}), "",
         kEuro + kFace + "z" + kErase + kErase + kErase, false},
        {"unfinished character kept as typed", Bytes("\xe9x"), "\xe9x", "\xe9x", false},
        {"stray continuation byte is one character", Join({Bytes("\xc3\xa9\xa9"), {8}}), "\xc3\xa9",
         "\xc3\xa9\xa9" + kErase, false},
        {"latin-1 byte erased alone", Join({Bytes("a\xe9"), {8}}), "a", "a\xe9" + kErase, false},
    };
    for (const auto& c : cases) {
        const Outcome out = Edit(c.keys);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.echo, c.echo) << c.what;
        EXPECT_EQ(out.finished, c.finished) << c.what;
    }
}

// Of the five keys the third ends the line, so "c" and "d" are the two left over.
TEST(LineEditor, EnterEndsTheLineAtOnce) {
    const Outcome out = Edit(Bytes("ab\rcd"));
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.text, "ab");
    EXPECT_EQ(out.keysAfterFinish, 2);
}

// The limit is in bytes; a character that would cross it is refused whole, with the bell.
TEST(LineEditor, FullLineRefusesWithBell) {
    // Exactly as many bytes as a line holds; full.substr(n) therefore leaves room for n more. With
    // three free, kFace needs four and is refused with a single bell for its four keys, then "b"
    // and "c" still go in.
    const std::string full(kMaxLineBytes, 'a');
    const struct {
        const char* what;
        std::vector<int> keys;
        std::string text;
        std::string echo;
    } cases[] = {
        {"one byte too many", Bytes(full + "b"), full, full + "\a"},
        {"two-byte character on the last byte", Bytes(full.substr(1) + "\xc3\xa9"), full.substr(1),
         full.substr(1) + "\a"},
        {"two-byte character fits exactly", Bytes(full.substr(2) + "\xc3\xa9"), full.substr(2) + "\xc3\xa9",
         full.substr(2) + "\xc3\xa9"},
        {"four-byte character refused, ASCII still fits", Bytes(full.substr(3) + kFace + "bc"),
         full.substr(3) + "bc", full.substr(3) + "\abc"},
        {"room again after backspace", Join({Bytes(full + "b"), {8}, Bytes("c")}), full.substr(1) + "c",
         full + "\a" + kErase + "c"},
    };
    for (const auto& c : cases) {
        const Outcome out = Edit(c.keys);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.echo, c.echo) << c.what;
    }
}

TEST(LineEditor, ResetStartsAFreshLine) {
    LineEditor editor;
    // Leaves the editor in the middle of things: two of the three bytes of a euro sign, then a
    // zero key that would swallow the next one. After the reset, "x" must be taken as an ordinary
    // first key.
    for (int key : Bytes("ab\xe2\x82")) EditLineKey(editor, key);
    EditLineKey(editor, 0);
    ResetLineEditor(editor);
    const LineEditResult r = EditLineKey(editor, 'x');
    EXPECT_EQ(r.echo, "x");
    EXPECT_EQ(LineEditorText(editor), "x");
}

// What the editor refused, erased or let go of is nowhere in its buffers: typed digits beyond
// the limit are not stored, and erased ones are zeroed where they stood.
TEST(LineEditor, NoDigitOutlivesItsPlaceInTheLine) {
    const std::string full(kMaxLineBytes, 'a');
    const struct {
        const char* what;
        std::vector<int> keys;
        std::string text;  // the line afterwards, the only place a digit may be
    } cases[] = {
        {"typed beyond the limit", Bytes(full + "0123456789"), full},
        {"erased by Backspace", Join({Bytes("x12345"), {8, 8, 8, 8, 8}}), "x"},
        {"erased by ESC", Join({Bytes("12345" + kEuro + "678"), {27}, Bytes("y")}), "y"},
        {"erased after a held back byte", Join({Bytes("9Ã"), {8, 8}}), ""},
        {"erased, then the line refilled", Join({Bytes(full.substr(2) + "42"), {8, 8}, Bytes("bc9")}),
         full.substr(2) + "bc"},
    };
    for (const auto& c : cases) {
        LineEditor editor;
        for (int key : c.keys) EditLineKey(editor, key);
        EXPECT_EQ(LineEditorText(editor), c.text) << c.what;
        // Gathers the bytes behind the line's end, the whole echo buffer and the partial
        // character. The lengths are given explicitly, so zero bytes do not cut the search short.
        const std::string buffers =
            std::string(editor.text + editor.size, kMaxLineBytes - editor.size) +
            std::string(editor.echo, kMaxEchoBytes) +
            std::string(reinterpret_cast<const char*>(editor.partial), sizeof editor.partial);
        EXPECT_EQ(buffers.find_first_of("0123456789"), std::string::npos) << c.what;
    }
    // Reset without Enter or erasing: the line is empty now, so the whole text buffer is searched
    // from its first byte.
    LineEditor editor;
    for (int key : Bytes("31415")) EditLineKey(editor, key);
    ResetLineEditor(editor);
    EXPECT_EQ(std::string(editor.text, kMaxLineBytes).find_first_of("0123456789"), std::string::npos);
}

}  // namespace
