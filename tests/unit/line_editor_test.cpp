#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> Bytes(const std::string& s) {
    std::vector<int> keys;
    for (unsigned char c : s) keys.push_back(c);
    return keys;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> keys;
    for (const auto& p : parts) keys.insert(keys.end(), p.begin(), p.end());
    return keys;
}

struct Outcome {
    std::string text;
    std::string echo;
    bool finished = false;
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
        out.echo += r.echo;
        out.finished = r.finished;
    }
    out.text = editor.text;
    return out;
}

const std::string kErase = "\b \b";
const std::string kEuro = "\xe2\x82\xac";
const std::string kFace = "\xf0\x9f\x98\x80";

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
        {"zero key ignored with its scan code", {'a', 0, 72, 0, 27, 0, 13, 0, 8, 'b'}, "ab", "ab",
         false},
        {"zero key scan code above 127", {0, 133, 0, 134, 'x'}, "x", "x", false},
        {"two-byte character", Bytes("\xc3\xa9!"), "\xc3\xa9!", "\xc3\xa9!", false},
        {"backspace erases whole characters",
         Join({Bytes("a\xc3\xa9" + kEuro + kFace), {8, 8, 8}}), "a", "a\xc3\xa9" + kEuro + kFace +
         kErase + kErase + kErase, false},
        {"escape counts characters, not bytes", Join({Bytes(kEuro + kFace + "z"), {27}}), "",
         kEuro + kFace + "z" + kErase + kErase + kErase, false},
        {"unfinished character kept as typed", Bytes("\xe9x"), "\xe9x", "\xe9x", false},
        {"stray continuation byte is one character", Join({Bytes("\xc3\xa9\xa9"), {8}}),
         "\xc3\xa9", "\xc3\xa9\xa9" + kErase, false},
        {"latin-1 byte erased alone", Join({Bytes("a\xe9"), {8}}), "a", "a\xe9" + kErase, false},
    };
    for (const auto& c : cases) {
        const Outcome out = Edit(c.keys);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.echo, c.echo) << c.what;
        EXPECT_EQ(out.finished, c.finished) << c.what;
    }
}

TEST(LineEditor, EnterEndsTheLineAtOnce) {
    const Outcome out = Edit(Bytes("ab\rcd"));
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.text, "ab");
    EXPECT_EQ(out.keysAfterFinish, 2);
}

// The limit is in bytes; a character that would cross it is refused whole, with the bell.
TEST(LineEditor, FullLineRefusesWithBell) {
    const std::string full(kMaxLineBytes, 'a');
    const struct {
        const char* what;
        std::vector<int> keys;
        std::string text;
        std::string echo;
    } cases[] = {
        {"one byte too many", Bytes(full + "b"), full, full + "\a"},
        {"two-byte character on the last byte", Bytes(full.substr(1) + "\xc3\xa9"),
         full.substr(1), full.substr(1) + "\a"},
        {"two-byte character fits exactly", Bytes(full.substr(2) + "\xc3\xa9"),
         full.substr(2) + "\xc3\xa9", full.substr(2) + "\xc3\xa9"},
        {"four-byte character refused, ASCII still fits", Bytes(full.substr(3) + kFace + "bc"),
         full.substr(3) + "bc", full.substr(3) + "\abc"},
        {"room again after backspace", Join({Bytes(full + "b"), {8}, Bytes("c")}),
         full.substr(1) + "c", full + "\a" + kErase + "c"},
    };
    for (const auto& c : cases) {
        const Outcome out = Edit(c.keys);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.echo, c.echo) << c.what;
    }
}

TEST(LineEditor, ResetStartsAFreshLine) {
    LineEditor editor;
    for (int key : Bytes("ab\xe2\x82")) EditLineKey(editor, key);
    EditLineKey(editor, 0);
    ResetLineEditor(editor);
    const LineEditResult r = EditLineKey(editor, 'x');
    EXPECT_EQ(r.echo, "x");
    EXPECT_EQ(editor.text, "x");
}

}  // namespace
