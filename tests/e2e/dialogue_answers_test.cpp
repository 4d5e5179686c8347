// The dialogue's answers in a real pseudo-terminal: a typed key and vector are typed twice
// when encrypting, a question answers only to the keys it names, keys typed ahead of a
// question are dropped, and a typed key leaves the screen however the run ends. Every
// prompt is waited for before the keys are typed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "dialogue_prompts.h"
#include "expected_cipher.h"
#include "process_run.h"
#include "support/pty_session.h"
#include "temp_dir_test.h"

namespace {

constexpr const char* kClearAll = "\x1b[H\x1b[2J\x1b[3J";
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kPgUp = "\x1b[5~";

const std::string kKeyLine = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
const std::string kOtherLine = "16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1";
const std::string kVectorLine = "200 201 202 203 204 205 206 207 208 209 210 211 212 213 214 $D7";

// The 16 decimal or $hex numbers of `line`, the first into byte 15, as the program stores them.
std::array<std::uint8_t, 16> Numbers(const std::string& line) {
    std::array<std::uint8_t, 16> bytes{};
    std::istringstream in(line);
    std::string word;
    for (int n = 15; n >= 0 && in >> word; --n)
        bytes[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(
            word[0] == '$' ? std::stoi(word.substr(1), nullptr, 16) : std::stoi(word));
    return bytes;
}

using Step = PtyStep;

class DialogueAnswers : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes(Path("a.txt"), plain);
    }

    // Runs a fresh dialogue through `steps`; the exit status, 128 + the signal that ended
    // it, or -1 on a missing prompt.
    int Run(const std::vector<Step>& steps) {
        PtyOptions options;
        options.workingDirectory = dir;
        std::string missing;
        const int status = WalkPtySession(session, {TOLVANEX_BINARY}, options, steps, missing);
        if (!missing.empty()) ADD_FAILURE() << "no \"" << missing << "\" in:\n" << session.output;
        if (status >= 0) {
            EXPECT_EQ(PtyMode(session).c_lflag, session.initialMode.c_lflag);
        }
        return status;
    }

    // Help, direction, a.txt as the one specification.
    static std::vector<Step> Opening(bool decrypting) {
        const char* spec = decrypting ? kDecryptSpec : kEncryptSpec;
        return {{kPressKey, "x"}, {kDirection, decrypting ? "d" : "e"}, {spec, "a.txt\r"}, {spec, "\r"}};
    }

    bool Shows(const std::string& text) const { return session.output.find(text) != std::string::npos; }

    std::string plain = "A typo in a typed key would lose this for good.";
    PtySession session;
};

// Encrypting, each entry is compared with its copy and read anew while they differ; the
// numbers of the last agreeing pair are used. Decrypting asks once.
TEST_F(DialogueAnswers, TypedKeyAndVectorAreConfirmedWhenEncrypting) {
    struct Case {
        const char* name;
        bool decrypting;
        std::vector<Step> entries;  // from the key's arrow to the offer, answered with N
        std::string key;            // the lines of the numbers that must be used
        std::string vector;
        int keyEntries;  // the key and its copies, each wiped from the screen once typed
    };
    const std::vector<Case> cases = {
        {"copies agree",
         false,
         {{kArrow, kKeyLine + "\r"}, {kConfirmKey, kKeyLine + "\r"}, {kVector, "n"}},
         kKeyLine,
         "",
         2},
        {"copies differ",
         false,
         {{kArrow, kKeyLine + "\r"},
          {kConfirmKey, kOtherLine + "\r"},
          {kKeysDiffer, kOtherLine + "\r"},
          {kConfirmKey, kOtherLine + "\r"},
          {kVector, "y"},
          {kVectorArrow, kKeyLine + "\r"},
          {kConfirmVector, kVectorLine + "\r"},
          {kVectorsDiffer, kVectorLine + "\r"},
          {kConfirmVector, "\r" + kVectorLine + "\r"}},
         kOtherLine,
         kVectorLine,
         4},
        {"decrypting",
         true,
         {{kArrow, kOtherLine + "\r"}, {kVector, "y"}, {kVectorArrow, kVectorLine + "\r"}},
         kOtherLine,
         kVectorLine,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InitVector iv = c.vector.empty() ? DefaultVector() : Numbers(c.vector);
        const std::string tables = GeneratedTables(Numbers(c.key));
        const std::string cipher = CryptWhole(tables, iv, plain, false);
        WriteFileBytes(Path("a.txt"), c.decrypting ? cipher : plain);
        auto steps = Opening(c.decrypting);
        steps.push_back({kSource, "1"});
        steps.insert(steps.end(), c.entries.begin(), c.entries.end());
        steps.push_back({kOffer, "n"});
        ASSERT_EQ(Run(steps), 0);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), c.decrypting ? plain : cipher);
        EXPECT_EQ(Shows("again to confirm it."), !c.decrypting) << session.output;
        EXPECT_EQ(Shows("differ."), std::string(c.name) == "copies differ");
        int wipes = 0;
        for (std::size_t at = session.output.find(kClearAll); at != std::string::npos;
             at = session.output.find(kClearAll, at + 1))
            ++wipes;
        EXPECT_EQ(wipes, c.keyEntries);
    }
}

// A stray key, one without a character code included, rings the bell once and answers
// nothing; the key the question names then answers it. Typing "clear" into a waiting
// dialogue saves no key file named "lear".
TEST_F(DialogueAnswers, StrayKeysAnswerNothing) {
    struct Question {
        std::string prompt;
        std::string strays;
        int bells;
        std::string answer;
        std::string shown;  // what the answer writes behind the prompt
    };
    const std::vector<Question> typed = {
        {kDirection, std::string("x\r") + kF10 + "1", 4, "e", "Encrypt\r\n"},
        {kSource, std::string("x\r") + kPgUp + "4t", 5, "1", "1\r\n"},
        {kVector, std::string("c\r") + kF1, 3, "n", "No.\r\n"},
        {kOffer, std::string("c\r") + kF1, 3, "y", "Yes.\r\n"},
        {"doc.txt exists.  Replace it?  ", "c\r", 2, "n", "No.\r\n"},
    };
    const std::vector<Question> external = {
        {kDirection, "\x1bx\xc3\xa9", 2, "D", "Decrypt\r\n"},
        {kSource, "\r5", 2, "e", "E\r\n"},
        {kCreate, std::string("clear\r") + kF1, 7, "N", "No.\r\n"},
    };
    const std::string tables = GeneratedTables(Numbers(kKeyLine));
    WriteFileBytes(Path("doc.txt"), "a document");
    WriteFileBytes(Path("key.txt"), kKeyLine + "\n" + kOtherLine + "\n", 0600);
    for (bool typedKey : {true, false}) {
        SCOPED_TRACE(typedKey ? "typed key" : "external key file");
        const std::vector<Question>& questions = typedKey ? typed : external;
        auto answered = [&](const std::string& prompt) {
            std::vector<Step> steps;
            for (const Question& q : questions) {
                if (q.prompt != prompt) continue;
                steps.push_back({q.prompt, q.strays});
                steps.push_back({std::string(static_cast<std::size_t>(q.bells), '\a'), q.answer});
            }
            return steps;
        };
        std::vector<Step> steps = {{kPressKey, "x"}};
        auto add = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
        add(answered(kDirection));
        const char* spec = typedKey ? kEncryptSpec : kDecryptSpec;
        add({{spec, "a.txt\r"}, {spec, "\r"}});
        add(answered(kSource));
        if (typedKey) {
            add({{kArrow, kKeyLine + "\r"}, {kConfirmKey, kKeyLine + "\r"}});
            add(answered(kVector));
            add(answered(kOffer));
            add({{kMakeName, "doc.txt\r"}});
            add(answered("doc.txt exists.  Replace it?  "));
            add({{kMakeName, "new.bin\r"}});
        } else {
            add({{"Name of external key file with ASCII key?  ", "key.txt\r"}});
            add(answered(kCreate));
        }
        const InitVector iv = typedKey ? DefaultVector() : Numbers(kOtherLine);
        const std::string cipher = CryptWhole(tables, iv, plain, false);
        WriteFileBytes(Path("a.txt"), typedKey ? plain : cipher);
        ASSERT_EQ(Run(steps), 0);
        for (const Question& q : questions) {
            EXPECT_TRUE(Shows(q.prompt + std::string(static_cast<std::size_t>(q.bells), '\a') + q.shown))
                << testing::PrintToString(q.prompt) << session.output;
        }
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), typedKey ? cipher : plain);
        EXPECT_EQ(ReadFileBytes(Path("doc.txt")), "a document");
        EXPECT_EQ(access(Path("lear").c_str(), F_OK), -1);
        if (typedKey) {
            EXPECT_EQ(ReadFileBytes(Path("new.bin")), tables);
        }
    }
}

// Lines pasted at the key's arrow, and keys pasted behind a line, answer no later question
// and fill no later entry: each waits for what is typed once it shows.
TEST_F(DialogueAnswers, KeysTypedAheadOfAQuestionAreDropped) {
    struct Case {
        const char* name;
        bool decrypting;
        std::vector<Step> entries;  // from the key's arrow to the vector question
    };
    const std::vector<Case> cases = {
        // The two lines of a key file and answers behind them, pasted at once.
        {"decrypting", true, {{kArrow, kKeyLine + "\r" + kVectorLine + "\rny name\r"}}},
        {"encrypting",
         false,
         {{kArrow, kKeyLine + "\r" + kOtherLine + "\ryy\r"}, {kConfirmKey, kKeyLine + "\rn"}}},
    };
    const std::string tables = GeneratedTables(Numbers(kKeyLine));
    const std::string cipher = CryptWhole(tables, Numbers(kVectorLine), plain, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(Path("a.txt"), c.decrypting ? cipher : plain);
        auto steps = Opening(c.decrypting);
        steps.push_back({kSource, "1"});
        steps.insert(steps.end(), c.entries.begin(), c.entries.end());
        steps.push_back({kVector, "y"});
        steps.push_back({kVectorArrow, kVectorLine + "\r"});
        if (!c.decrypting) steps.push_back({kConfirmVector, kVectorLine + "\r"});
        steps.push_back({kOffer, "n"});
        ASSERT_EQ(Run(steps), 0);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), c.decrypting ? plain : cipher);
        EXPECT_TRUE(Shows(std::string(kVector) + "Yes.\r\n")) << session.output;
        EXPECT_FALSE(Shows("differ.")) << session.output;
        EXPECT_FALSE(Shows("\a")) << session.output;
    }
}

// A run that ends at the key's arrow, or at its copy's, by a malformed number or a break
// clears the screen and the scrollback before its last words, as Enter would have.
TEST_F(DialogueAnswers, TypedKeyIsWipedWhereverTheRunEndsAtTheArrow) {
    struct Case {
        const char* name;
        bool atCopy;
        std::string typed;  // what is on the screen behind the arrow when the run ends
        std::string send;   // what ends it
        int status;
        std::string last;  // what the end writes after the wipe
    };
    const std::vector<Case> cases = {
        {"malformed number", false, "1 2 12x\r\n", "", 106, "Runtime error 106 at 0005:0001.\r\n"},
        {"malformed number in the copy", true, "1 2 12x\r\n", "", 106, "Runtime error 106 at 0005:0001.\r\n"},
        {"break", false, "1 2 3", "\x03", -1, "^C\r\n"},
        {"break in the copy", true, "1 2 3", "\x03", -1, "^C\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = Opening(false);
        steps.push_back({kSource, "1"});
        if (c.atCopy) {
            steps.push_back({kArrow, kKeyLine + "\r"});
            steps.push_back({kConfirmKey, ""});
        } else {
            steps.push_back({kArrow, ""});
        }
        // Typed as keys, so that the echo shows them; Enter only for the malformed number.
        const std::string keys = c.typed.substr(0, c.typed.find('\r'));
        steps.push_back({"", keys + (c.send.empty() ? "\r" : "")});
        if (!c.send.empty()) steps.push_back({keys, c.send});
        const int status = Run(steps);
        if (c.status >= 0) {
            EXPECT_EQ(status, c.status);
        } else {
            EXPECT_NE(status, 0);  // a break: the status says the run did not finish
        }
        const std::string& out = session.output;
        const std::size_t echo = out.rfind(c.typed);
        ASSERT_NE(echo, std::string::npos) << out;
        EXPECT_EQ(out.substr(echo + c.typed.size(), std::string(kClearAll).size() + c.last.size()),
                  kClearAll + c.last)
            << testing::PrintToString(out.substr(echo));
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), plain);
    }
}

}  // namespace
