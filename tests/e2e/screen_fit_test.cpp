// What a person sees on terminals of several sizes: every row fits the width without a word
// cut by the terminal, and the lines on standard error, on the same terminal, stand on rows
// of their own in the order of the dialogue (question, answer, then what it causes). Also
// the order of the two streams when they share a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>

#include "dialogue_prompts.h"
#include "expected_cipher.h"
#include "process_run.h"
#include "support/pty_session.h"
#include "support/screen_render.h"
#include "temp_dir_test.h"

namespace {

// Ends of prompts that hold whatever the width: a prompt may be broken before them.
constexpr const char* kDirectionEnd = "or ESC)?  ";
constexpr const char* kSpecEnd = "encrypt?  ";
constexpr const char* kSourceEnd = " 3.  use an Internal key file?  ";
constexpr const char* kExternalNameEnd = "key?  ";
constexpr const char* kCreateEnd = "file?  ";
constexpr const char* kVectorEnd = "vector?  ";
constexpr const char* kOfferEnd = "time?  ";
constexpr const char* kMakeNameEnd = "make?  ";
constexpr const char* kKeyLine = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
constexpr const char* kWarningStart = "This program encrypts and";

struct Size {
    unsigned short columns, rows;
};
constexpr Size kSizes[] = {{80, 25}, {60, 20}, {40, 20}};

std::string Name(const Size& size) { return std::to_string(size.columns) + "x" + std::to_string(size.rows); }

// The rows joined where the terminal wrapped one into the next: the lines as written.
std::vector<std::string> Lines(const RenderedRows& screen) {
    std::vector<std::string> lines;
    bool continued = false;
    for (std::size_t i = 0; i < screen.rows.size(); ++i) {
        if (continued) {
            lines.back() += screen.rows[i];
        } else {
            lines.push_back(screen.rows[i]);
        }
        continued = screen.wrapped[i];
    }
    return lines;
}

bool IsErrorLine(const std::string& line) { return line.rfind("tolvanex: ", 0) == 0; }

// Only a line on standard error, which stays one line for logs and scripts, may be wrapped
// by the terminal; the program breaks its own rows itself.
void ExpectNoRowWrapped(const RenderedRows& screen) {
    bool inErrorLine = false;
    for (std::size_t i = 0; i < screen.rows.size(); ++i) {
        if (!inErrorLine) inErrorLine = IsErrorLine(screen.rows[i]);
        if (screen.wrapped[i] && !inErrorLine) ADD_FAILURE() << "row cut by the terminal: " << screen.rows[i];
        if (!screen.wrapped[i]) inErrorLine = false;
    }
}

// The words of the lines from the warning before the direction question on, without the
// lines on standard error and the generation row, whose text takes a short form on a narrow
// screen: the same at every width when only the breaks differ.
std::vector<std::string> DialogueWords(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    bool started = false;
    for (const std::string& line : lines) {
        started = started || line.rfind(kWarningStart, 0) == 0;
        if (!started || IsErrorLine(line) || line.rfind("Filling", 0) == 0 || line.rfind("Round", 0) == 0)
            continue;
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
    }
    return words;
}

// The index of the first line at or after `from` that starts with `text`, or lines.size().
std::size_t Find(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(text, 0) == 0) return i;
    }
    return lines.size();
}

class ScreenFit : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes(Path("a.txt"), plain);
    }

    // Runs the dialogue at `size` past its opening screens (as many pages as they take) and
    // through `steps`; returns the rendered screen, with the exit status in `status`.
    RenderedRows Run(const Size& size, const std::vector<std::pair<std::string, std::string>>& steps,
                     int& status) {
        PtySession s;
        PtyOptions options;
        options.cols = size.columns;
        options.rows = size.rows;
        options.workingDirectory = dir;
        status = -1;
        if (!StartPtySession(s, {TOLVANEX_BINARY}, options)) return {};
        bool asked = false;
        for (int page = 0; page < 10 && !asked; ++page) {
            if (!WaitFor(s, kPressKey)) break;
            SendToPty(s, "x");
            // The next page, or the question after the help screen.
            for (int i = 0; i < 500 && !asked; ++i) {
                asked = WaitFor(s, kDirectionEnd, 20);
                if (s.output.find(kPressKey, s.matchEnd) != std::string::npos) break;
            }
        }
        EXPECT_TRUE(asked) << s.output;
        SendToPty(s, "e");
        for (const auto& [wait, send] : steps) {
            if (!WaitFor(s, wait)) {
                ADD_FAILURE() << "no \"" << wait << "\" in:\n" << s.output;
                return {};
            }
            SendToPty(s, send);
        }
        if (!WaitExit(s, 20000)) return {};
        status = WIFEXITED(s.waitStatus) ? WEXITSTATUS(s.waitStatus) : 128 + WTERMSIG(s.waitStatus);
        return RenderTerminal(s.output, size.columns, size.rows);
    }

    std::string plain = "The quick brown fox jumps over the lazy dog.";
};

// An external key file that others may read, no internal key file, a file and a pattern
// that matches nothing: the warning follows the answer "No." on a row of its own, and the
// pattern's line follows the file's count row and comes before "Done.".
TEST_F(ScreenFit, ExternalKeyFileWalkAtEverySize) {
    WriteFileBytes(Path("key.txt"), std::string(kKeyLine) + "\n" + kKeyLine + "\n");
    ASSERT_EQ(chmod(Path("key.txt").c_str(), 0644), 0);
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 - i);
    const std::string cipher = CryptWhole(GeneratedTables(CountingKey()), iv, plain, false);
    std::vector<std::string> wideWords;
    for (const Size& size : kSizes) {
        SCOPED_TRACE(Name(size));
        WriteFileBytes(Path("a.txt"), plain);
        int status = -1;
        const RenderedRows screen = Run(size,
                                        {{kSpecEnd, "a.txt\r"},
                                         {kSpecEnd, "nothing*.zzz\r"},
                                         {kSpecEnd, "\r"},
                                         {kSourceEnd, "2"},
                                         {kExternalNameEnd, "key.txt\r"},
                                         {kCreateEnd, "N"}},
                                        status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), cipher);
        ExpectNoRowWrapped(screen);
        const std::vector<std::string> lines = Lines(screen);
        const std::size_t warning =
            Find(lines, "tolvanex: warning: key.txt is readable by others; chmod 600 key.txt");
        ASSERT_LT(warning, lines.size()) << [&] {
            std::string all;
            for (const std::string& l : lines) all += l + "|\n";
            return all;
        }();
        EXPECT_EQ(lines[warning - 1].substr(lines[warning - 1].size() - 10), "file?  No.");
        EXPECT_EQ(lines[warning + 1], "Generating internal keys.");
        const std::size_t rows = warning + 2;
        EXPECT_EQ(lines[rows], size.columns >= 62
                                   ? "Filling substitution boxes for round 10 of 10, byte 16 of 16."
                                   : "Round 10 of 10, byte 16 of 16.");
        EXPECT_EQ(lines[rows + 1], "Encrypting a.txt");
        EXPECT_EQ(lines[rows + 2], "       44 bytes encrypted.");
        EXPECT_EQ(lines[rows + 3], "tolvanex: no file matches \"nothing*.zzz\"");
        EXPECT_EQ(lines[rows + 4], "Done.");
        // The same text at every width, only broken elsewhere; at 80 columns as it always was.
        if (size.columns == 80) {
            wideWords = DialogueWords(lines);
            const std::size_t top = Find(lines, kWarningStart);
            ASSERT_LT(top + 4, lines.size());
            EXPECT_EQ(lines[top + 1],
                      "will be overwritten with the cipher text, or vise versa.  If you do not want");
            EXPECT_EQ(lines[top + 4], "and run this program on the copy.");
        } else {
            EXPECT_EQ(DialogueWords(lines), wideWords);
        }
    }
}

// A typed key with the default vector, saved under a name: the key's paragraph, the rows of
// the default vector, the offer's long question and the generation rows at every width.
TEST_F(ScreenFit, TypedKeyWalkAtEverySize) {
    const std::string cipher = CryptWhole(GeneratedTables(CountingKey()), DefaultVector(), plain, false);
    std::vector<std::string> wideWords;
    for (const Size& size : kSizes) {
        SCOPED_TRACE(Name(size));
        WriteFileBytes(Path("a.txt"), plain);
        std::remove(Path("k").c_str());
        int status = -1;
        const RenderedRows screen = Run(size,
                                        {{kSpecEnd, "a.txt\r"},
                                         {kSpecEnd, "\r"},
                                         {kSourceEnd, "1"},
                                         {kArrow, std::string(kKeyLine) + "\r"},
                                         {kArrow, std::string(kKeyLine) + "\r"},  // its confirmation
                                         {kVectorEnd, "n"},
                                         {kOfferEnd, "y"},
                                         {kMakeNameEnd, "k\r"}},
                                        status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), cipher);
        EXPECT_EQ(ReadFileBytes(Path("k")), GeneratedTables(CountingKey()));
        ExpectNoRowWrapped(screen);
        const std::vector<std::string> lines = Lines(screen);
        EXPECT_EQ(Find(lines, "tolvanex: "), lines.size());  // nothing on standard error
        if (size.columns == 80) {
            wideWords = DialogueWords(lines);
            EXPECT_LT(Find(lines, "84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84"), lines.size());
        } else {
            EXPECT_EQ(DialogueWords(lines), wideWords);
        }
    }
}

// Standard output and standard error into one pipe (2>&1): each line of the one after the
// line of the other has ended, in the order the run meets them.
TEST_F(ScreenFit, BothStreamsInOnePipeKeepTheirLines) {
    WriteFileBytes(Path("key.txt"), std::string(kKeyLine) + "\n" + kKeyLine + "\n");
    ASSERT_EQ(chmod(Path("key.txt").c_str(), 0644), 0);
    const std::string command =
        std::string("exec '") + TOLVANEX_BINARY + "' key.txt NO E a.txt 'nothing*.zzz' missing.txt 2>&1";
    const ProcessResult r = RunProcess("/bin/sh", {"-c", command}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleBoxBytes() +
                         "tolvanex: warning: key.txt is readable by others; chmod 600 key.txt\n"
                         "Generating internal keys.\r\n"
                         "\rFilling substitution boxes for round 10 of 10, byte 16 of 16.  \r\n"
                         "Encrypting a.txt\r\n" +
                         FinalRowLine(plain.size()) +
                         "tolvanex: no file matches \"nothing*.zzz\"\n"
                         "tolvanex: no file matches \"missing.txt\"\n"
                         "Done.\r\n");
}

}  // namespace
