// Reading the numbers of an external key file: a table of files with their outcomes, each
// also checked in full against the literal transcription, and a seeded sample of generated
// texts compared with it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keys/key_file_parse.h"
#include "support/reference_keyfile.h"

// Feeds key file texts to ParseExternalKeyText and holds every result against RefReadKeyFile, so a
// text passes only when both readings agree. The tests go through ParseChecked, which runs both
// readers from the same starting vector and hands back the program's result for further checks by
// value. Sixteen key bytes are read first, from 15 down to 0, then sixteen vector components in
// the same order. PrintTo stays outside the unnamed namespace because GoogleTest finds it by
// argument-dependent lookup, in the namespace of KeyParseOutcome.
void PrintTo(KeyParseOutcome outcome, std::ostream* os) {
    // Indexed by the numeric value of the outcome, so the names must keep the order of the
    // enumerators, and a new outcome needs its name here.
    const char* names[] = {"Complete", "NotEnoughNumbers", "KeyByteOutOfRange", "VectorOutOfRange",
                           "Malformed"};
    *os << names[static_cast<int>(outcome)];
}

namespace {

// The components run from 0xC0 to 0xCF, all different, so a component that is wrongly kept,
// overwritten or moved shows up when the vectors are compared.
InitVector DefaultVector() {
    InitVector v;
    for (unsigned i = 0; i < kBlockSize; ++i) v[i] = static_cast<std::uint8_t>(0xC0 + i);
    return v;
}

// The numbers first, first+1, ... as text, `count` of them, joined by `sep`.
std::string Numbers(int count, int first = 1, const std::string& sep = " ") {
    std::string text;
    // The separator goes in front of each number but the first, so the text ends right after a
    // digit: Numbers(3, 100) is "100 101 102". Callers add a trailing separator themselves,
    // because it changes what the parser gives the next component.
    for (int i = 0; i < count; ++i) text += (i ? sep : "") + std::to_string(first + i);
    return text;
}

// Translates the transcription's reason for stopping into the program's outcome, so that
// ParseChecked can compare the two directly.
KeyParseOutcome Expected(RefStop stop) {
    switch (stop) {
        case RefStop::None: return KeyParseOutcome::Complete;
        case RefStop::NotEnoughNumbers: return KeyParseOutcome::NotEnoughNumbers;
        case RefStop::KeyByteRange: return KeyParseOutcome::KeyByteOutOfRange;
        case RefStop::VectorRange: return KeyParseOutcome::VectorOutOfRange;
        case RefStop::Malformed: return KeyParseOutcome::Malformed;
    }
    return KeyParseOutcome::Complete;
}

// Parses `text` with the program and the transcription, requires them to agree on every
// field that carries meaning, and returns the program's result.
ExternalKeyParse ParseChecked(const std::string& text) {
    TextStream stream = MemoryTextStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const ExternalKeyParse got = ParseExternalKeyText(stream, DefaultVector());
    const RefKeyFile ref = RefReadKeyFile(text, DefaultVector());
    EXPECT_EQ(got.outcome, Expected(ref.stop)) << text;
    // The index and the key-or-vector flag say where a reading stopped, so they are compared only
    // when it did stop.
    if (got.outcome != KeyParseOutcome::Complete) {
        EXPECT_EQ(static_cast<int>(got.index), ref.index) << text;
        EXPECT_EQ(got.inVector, ref.inVector) << text;
    }
    // Compared after a stop as well: the bytes stored before the bad number, and those left alone
    // behind it, must match too.
    EXPECT_EQ(got.key, ref.key) << text;
    EXPECT_EQ(got.initVector, ref.initVector) << text;
    // Only the first defaultCount entries of the list count. Gathering them as pairs in their
    // order makes the comparison cover the order as well as the values.
    std::vector<std::pair<int, int>> announced;
    for (std::size_t i = 0; i < got.defaultCount; ++i)
        announced.emplace_back(got.defaults[i].component, got.defaults[i].value);
    EXPECT_EQ(announced, ref.announced) << text;
    return got;
}

// One row of the file table. The index is ignored for a complete parse, and -1 in vectorValue can
// stand for "do not check" because no component, being a byte, can equal it.
struct FileCase {
    std::string text;
    KeyParseOutcome outcome;
    unsigned index;        // for a stop
    std::size_t defaults;  // components announced
    int vectorValue;       // every vector component, or -1 when not uniform
};

// Exactly enough numbers: 1 to 16 fill the key and 17 to 32 the vector. It has to stay above
// kFiles, whose initializers read it and run in order of definition.
const std::string kFull = Numbers(32);
using O = KeyParseOutcome;

// What follows the last number decides the rest. Fifteen numbers and nothing more stop at key byte
// 0, but with a line end behind them that byte reads as 0 and the parse completes. After a stop
// the index counts down from 15: in Numbers(5) + " $100 " the sixth number, 256, belongs to key
// byte 10. In Numbers(19) + " 1e2 " the twentieth belongs to vector component 12.
const FileCase kFiles[] = {
    {"", O::NotEnoughNumbers, 15, 0, -1},
    {"\x1a", O::NotEnoughNumbers, 15, 0, -1},
    {Numbers(15), O::NotEnoughNumbers, 0, 0, -1},
    {Numbers(15) + "\r\n", O::Complete, 0, 16, 0},
    {Numbers(15) + "\x1a", O::NotEnoughNumbers, 0, 0, -1},
    {Numbers(16), O::Complete, 0, 16, 16},
    {Numbers(16) + "\x1a", O::Complete, 0, 16, 16},
    {Numbers(16) + "\n", O::Complete, 0, 16, 0},
    {Numbers(20) + "\x1a"
                   "21 22",
     O::Complete, 0, 12, -1},
    {Numbers(20) + " \x1a"
                   "21 22",
     O::Complete, 0, 12, -1},
    {kFull, O::Complete, 0, 0, -1},
    {kFull + "\r\n", O::Complete, 0, 0, -1},
    {kFull + "\x1a", O::Complete, 0, 0, -1},
    {kFull + " 1.0 $$ words", O::Complete, 0, 0, -1},
    {kFull + " 999 -5", O::Complete, 0, 0, -1},
    {kFull + "999", O::VectorOutOfRange, 0, 0, -1},  // the 32nd token is 32999
    {"256 " + Numbers(31), O::KeyByteOutOfRange, 15, 0, -1},
    {Numbers(31) + " -1", O::VectorOutOfRange, 0, 0, -1},
    {Numbers(31) + " 256\r\n", O::VectorOutOfRange, 0, 0, -1},
    {"$FFFFFFFF " + Numbers(31), O::KeyByteOutOfRange, 15, 0, -1},
    {"4294967295 " + Numbers(31), O::Malformed, 15, 0, -1},
    {"-$1 " + Numbers(31), O::KeyByteOutOfRange, 15, 0, -1},
    {Numbers(5) + " $100 " + Numbers(26), O::KeyByteOutOfRange, 10, 0, -1},
    {Numbers(5) + " 1,2 " + Numbers(26), O::Malformed, 10, 0, -1},
    {Numbers(19) + " 1e2 " + Numbers(12), O::Malformed, 12, 0, -1},
    {Numbers(16) + " 2147483648", O::Malformed, 15, 0, -1},
    {Numbers(16) + " 2147483647", O::VectorOutOfRange, 15, 0, -1},
    {"$ff $FF $0FF +255 255 -0 " + Numbers(26), O::Complete, 0, 0, -1},
};

}  // namespace

TEST(KeyFileParse, FileTable) {
    for (const FileCase& c : kFiles) {
        const ExternalKeyParse got = ParseChecked(c.text);
        EXPECT_EQ(got.outcome, c.outcome) << c.text;
        if (c.outcome != O::Complete) {
            EXPECT_EQ(got.index, c.index) << c.text;
        }
        EXPECT_EQ(got.defaultCount, c.defaults) << c.text;
        if (c.vectorValue >= 0) {
            for (unsigned n = 0; n < kBlockSize; ++n) EXPECT_EQ(got.initVector[n], c.vectorValue);
        }
    }
}

TEST(KeyFileParse, NumbersLandInOrderFromTheTop) {
    const ExternalKeyParse got = ParseChecked(kFull);
    for (unsigned n = 0; n < kBlockSize; ++n) {
        EXPECT_EQ(got.key[n], 16 - n);         // the first number is byte 15
        EXPECT_EQ(got.initVector[n], 32 - n);  // the 17th is component 15
    }
    // Five spellings of 255 fill bytes 15 to 11 and "-0" gives byte 10 the value 0; the 26 plain
    // numbers bring the count to 32.
    const ExternalKeyParse special = ParseChecked("$ff $FF $0FF +255 255 -0 " + Numbers(26));
    for (unsigned n = 15; n >= 11; --n) EXPECT_EQ(special.key[n], 255);
    EXPECT_EQ(special.key[10], 0);
    // A token of 33 characters is cut to its first 32, which leaves thirty zeros and "25". The
    // last 5 is dropped with the token and does not become the next number.
    const ExternalKeyParse cut = ParseChecked(std::string(30, '0') + "255 " + Numbers(31));
    EXPECT_EQ(cut.outcome, O::Complete);
    EXPECT_EQ(cut.key[15], 25);
}

// Every component the text gives no number for is listed, with the value it takes: the last
// number read at the end, 0 where a read met only separators before the end.
TEST(KeyFileParse, EveryComponentNotReadIsListedWithItsValue) {
    struct Case {
        std::string text;
        std::vector<std::pair<int, int>> listed;  // (component, value), in order
    };
    // Lists the components from `from` down to `to`, both included, all with one value: run(13, 0,
    // 0) gives fourteen pairs.
    const auto run = [](int from, int to, int value) {
        std::vector<std::pair<int, int>> listed;
        for (int n = from; n >= to; --n) listed.emplace_back(n, value);
        return listed;
    };
    // Sixteen numbers from 100 end with 115, which a Ctrl-Z directly behind them passes on to all
    // components; with a line end between, they get 0. With 18 numbers, components 15 and 14 are
    // read, the space makes the other fourteen 0, and the 7 behind the Ctrl-Z is not reached.
    const Case cases[] = {
        {Numbers(16, 100) + "\x1a", run(15, 0, 115)}, {Numbers(17, 100), run(14, 0, 116)},
        {Numbers(16, 100) + "\r\n", run(15, 0, 0)},   {Numbers(18, 100) + " \x1a 7", run(13, 0, 0)},
        {Numbers(31, 100) + "\n", {{0, 0}}},          {Numbers(32, 100) + "\n", {}},
    };
    for (const Case& c : cases) {
        const ExternalKeyParse got = ParseChecked(c.text);
        ASSERT_EQ(got.outcome, O::Complete) << c.text;
        std::vector<std::pair<int, int>> listed;
        for (std::size_t i = 0; i < got.defaultCount; ++i) {
            listed.emplace_back(got.defaults[i].component, got.defaults[i].value);
            // The list must describe the vector that is really returned, so each announced value
            // is looked up there too.
            EXPECT_EQ(got.initVector[got.defaults[i].component], got.defaults[i].value) << c.text;
        }
        EXPECT_EQ(listed, c.listed) << c.text;
    }
}

TEST(KeyFileParse, LayoutsReadAlike) {
    // The last layout also shows that text behind the 32nd number, even a Ctrl-Z and words,
    // changes nothing.
    const std::string layouts[] = {
        Numbers(32, 1, "\n"),
        Numbers(32, 1, "\r\n"),
        Numbers(32, 1, "\r"),
        Numbers(32, 1, "\t"),
        Numbers(32, 1, "\f"),
        Numbers(32, 1, " \r\n\r\n\t\t "),
        "\r\n\r\n" + Numbers(32, 1, "\n\n\v"),
        Numbers(32) + "\r\n\x1a garbage",
    };
    const ExternalKeyParse plain = ParseChecked(kFull);
    for (const std::string& text : layouts) {
        const ExternalKeyParse got = ParseChecked(text);
        EXPECT_EQ(got.outcome, O::Complete);
        EXPECT_EQ(got.key, plain.key);
        EXPECT_EQ(got.initVector, plain.initVector);
        EXPECT_EQ(got.defaultCount, 0u);
    }
}

TEST(KeyFileParse, LongTokens) {
    const std::string long33 = std::string(32, '0') + "9";  // the ninth is dropped: 0
    // The dollar sign, thirty zeros and the 7 make 32 characters, so the z's fall into the dropped
    // tail and cannot make the token malformed.
    const std::string long40 = "$" + std::string(30, '0') + "7" + "zzzzzzzz";
    const ExternalKeyParse got = ParseChecked(long33 + " " + long40 + " " + Numbers(30));
    EXPECT_EQ(got.outcome, O::Complete);
    EXPECT_EQ(got.key[15], 0);
    EXPECT_EQ(got.key[14], 7);
    // Cutting the token does not rescue it: the 32 sevens that remain are still far too large for
    // a number.
    EXPECT_EQ(ParseChecked(std::string(33, '7') + " " + Numbers(31)).outcome, O::Malformed);
}

TEST(KeyFileParse, GeneratedTextsAgreeWithTranscription) {
    const char* pieces[] = {"0",
                            "7",
                            "255",
                            "256",
                            "-1",
                            "-0",
                            "+12",
                            "$ff",
                            "$FFFFFFFF",
                            "2147483648",
                            "1.0",
                            "$",
                            "-",
                            "12a",
                            "\x1a",
                            " ",
                            "\r\n",
                            "\n",
                            "\t",
                            "\f",
                            "\x01",
                            "\x7f",
                            "0000000000000000000000000000000255",
                            "$0000000000000000000000000000000001"};
    // The fixed seed makes a failing text come back on the next run. Adding, removing or
    // reordering a draw changes all texts after it.
    std::mt19937 rng(77);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> small(0, 255);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Lengths run from 0 to 79 pieces, 50 rounds each. As 80 is even, the odd rounds, which
        // favour plain numbers, are also those of odd length.
        const int length = round % 80;
        for (int i = 0; i < length; ++i) {
            const std::size_t p = pick(rng);
            // Mostly well-formed numbers, so that many texts get far into the vector.
            text += (p < 16 && round % 2) ? std::to_string(small(rng)) : pieces[p];
            // One time in four no space follows, so neighbours can fuse into one token: "7" and
            // "255" become 7255.
            text += (rng() % 4 == 0) ? "" : " ";
        }
        // The result is not needed, since the comparison with the transcription happens inside
        // ParseChecked.
        ParseChecked(text);
    }
}
