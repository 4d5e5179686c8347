// What a terminal shows beyond the 80 by 25 screen: small and resized terminals, a locale
// without UTF-8, the progress of a long file and the answer to the first break, each in a
// real pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "dialogue_prompts.h"
#include "expected_cipher.h"
#include "pipeline/progress.h"
#include "process_run.h"
#include "support/pty_session.h"
#include "temp_dir_test.h"
#include "ui/help_text.h"

namespace {

// The end of the direction question and the start of the warning above it, as every width
// shows them.
constexpr const char* kDirectionEnd = "or ESC)?  ";
constexpr const char* kWarningStart = "This program encrypts and";
constexpr const char* kClear = "\x1b[H\x1b[2J";
constexpr const char* kNotice = "Stopping after this file; press Ctrl-C again to stop now.";

// Columns a UTF-8 text takes: one for every byte that does not continue a character.
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a command-line run wrote: its terminal keeps output processing, which makes each
// line end CR CR LF.
std::string Written(const PtySession& s) {
    std::string out;
    for (const std::string& piece : Split(s.output, "\r\r\n")) out += piece + "\r\n";
    return out.substr(0, out.size() - 2);
}

// The program with the fault shim told to stop it at the second write of "big".
std::vector<std::string> StopAtSecondWrite() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    return {std::string("LD_PRELOAD=") + TOLVANEX_FAULT_SHIM, "TOLVANEX_FAULT=pwrite:2:stop",
            "TOLVANEX_FAULT_PATH=*big", "ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0"};
}

class TerminalForms : public TempDirTest {
  protected:
    int ExitStatus() const {
        return WIFEXITED(session.waitStatus) ? WEXITSTATUS(session.waitStatus)
                                             : 128 + WTERMSIG(session.waitStatus);
    }

    PtySession session;
};

// The opening screens of the dialogue on terminals of several sizes: no line wider than
// the screen, no screen taller than it, the border whole wherever there is one, and the
// whole usage text in order.
TEST_F(TerminalForms, TitleBoxAndHelpFitTheScreen) {
    struct Case {
        unsigned short rows, cols;
        std::size_t boxWidth, boxLines, pages;
    };
    const Case cases[] = {
        {25, 80, 77, 13, 1},  // the screen the texts were made for: as ever
        {24, 80, 77, 13, 2}, {20, 60, 38, 18, 2},
        {16, 30, 0, 0, 0},  // no room for a border; pages as many as it takes
        {12, 80, 0, 0, 0},  // too short for any box: never one split across two pages
    };
    std::vector<std::string> helpWords;
    for (const char* line : kHelpLines) {
        for (const std::string& w : Words(line)) helpWords.push_back(w);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        PtySession s;
        PtyOptions options;
        options.rows = c.rows;
        options.cols = c.cols;
        options.workingDirectory = dir;
        ASSERT_TRUE(StartPtySession(s, {TOLVANEX_BINARY}, options));
        std::size_t pages = 0;
        for (;;) {
            ASSERT_TRUE(WaitFor(s, kPressKey)) << s.output;
            ++pages;
            ASSERT_LT(pages, 10u);
            SendToPty(s, "x");
            // The next page, or the question after the help screen.
            bool more = false;
            for (int i = 0; i < 200 && !more; ++i) {
                if (WaitFor(s, kDirectionEnd, 20)) break;
                more = s.output.find(kPressKey, s.matchEnd) != std::string::npos;
            }
            if (!more) break;
        }
        ASSERT_NE(s.output.find(kDirectionEnd), std::string::npos) << s.output;
        if (c.pages != 0) {
            EXPECT_EQ(pages, c.pages);
        }
        SendToPty(s, "\x1b");
        ASSERT_TRUE(WaitExit(s));
        EXPECT_TRUE(WIFEXITED(s.waitStatus) && WEXITSTATUS(s.waitStatus) == 0);

        const std::string opening = s.output.substr(0, s.output.find(kWarningStart));
        std::vector<std::string> screens = Split(opening, kClear);
        ASSERT_EQ(screens.size(), pages + 2) << opening;  // before the first clear; the direction's
        std::vector<std::string> shownWords;
        std::size_t boxLines = 0;
        for (std::size_t i = 1; i <= pages; ++i) {
            const std::vector<std::string> lines = Split(screens[i], "\r\n");
            EXPECT_LE(lines.size(), c.rows) << screens[i];  // the prompt takes the last row
            EXPECT_EQ(lines.back(), kPressKey);
            for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
                const std::string& line = lines[k];
                EXPECT_LE(Columns(line), c.cols) << line;
                if (StartsWith(line, "\u2554") || StartsWith(line, "\u2551") || StartsWith(line, "\u2560") ||
                    StartsWith(line, "\u255a")) {
                    ++boxLines;
                    EXPECT_EQ(Columns(line), c.boxWidth) << line;
                    const bool top = StartsWith(line, "\u2554"), bottom = StartsWith(line, "\u255a");
                    const bool rule = StartsWith(line, "\u2560");
                    EXPECT_TRUE(top      ? EndsWith(line, "\u2557")
                                : bottom ? EndsWith(line, "\u255d")
                                : rule   ? EndsWith(line, "\u2563")
                                         : EndsWith(line, "\u2551"))
                        << line;
                    EXPECT_EQ(top, boxLines == 1) << line;
                    continue;
                }
                for (const std::string& w : Words(line)) shownWords.push_back(w);
            }
        }
        EXPECT_EQ(boxLines, c.boxLines);
        // Without a border the title texts come first; the usage text ends what is shown.
        ASSERT_GE(shownWords.size(), helpWords.size());
        EXPECT_EQ(std::vector<std::string>(shownWords.end() - static_cast<long>(helpWords.size()),
                                           shownWords.end()),
                  helpWords);
        if (c.boxLines == 0) {
            EXPECT_NE(opening.find("ciphertext feedback."), std::string::npos);
        }
    }
}

// Where the locale is not UTF-8 the box and the arrow are ASCII, on a terminal and in a log.
TEST_F(TerminalForms, APlainLocaleGetsAsciiOnly) {
    auto asciiOnly = [](const std::string& out) {
        for (char c : out) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    };
    const std::string top = "+" + std::string(38, '=') + "+" + std::string(36, '=') + "+\r\n";
    for (const char* lang : {"C", "POSIX", "en_US.ISO-8859-1"}) {
        SCOPED_TRACE(lang);
        PtySession s;
        PtyOptions options;
        options.workingDirectory = dir;
        options.lang = lang;
        ASSERT_TRUE(StartPtySession(s, {TOLVANEX_BINARY}, options));
        const std::vector<std::pair<std::string, std::string>> steps = {
            {kPressKey, "x"},
            {kDirection, "e"},
            {"File(s) to encrypt?  ", "\r"},
            {" 3.  use an Internal key file?  ", "1"},
            {"$FF if you preface the numbers with a dollar sign.\r\n>", ""}};
        for (const auto& [wait, send] : steps) {
            ASSERT_TRUE(WaitFor(s, wait)) << s.output;
            SendToPty(s, send);
        }
        kill(s.pid, SIGTERM);
        ASSERT_TRUE(WaitExit(s));
        EXPECT_TRUE(asciiOnly(s.output));
        EXPECT_NE(s.output.find(kClear + top), std::string::npos) << s.output;
        EXPECT_NE(s.output.find("|  This program encrypts files in      |"), std::string::npos);
    }
    WriteFileBytes(Path("keys.bin"), RandomBytes(40960, 5));
    WriteFileBytes(Path("a.txt"), "some text");
    for (const char* setting : {"LANG=C", "LANG=POSIX", "unset LANG;", "LC_ALL=C LANG=C.UTF-8"}) {
        SCOPED_TRACE(setting);
        const std::string command =
            std::string(setting) + " exec '" + TOLVANEX_BINARY + "' '' keys.bin E a.txt";
        const ProcessResult r = RunProcess("/bin/sh", {"-c", command}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(asciiOnly(r.out));
        EXPECT_TRUE(StartsWith(r.out, top)) << r.out;
    }
}

// A long file's rows show the share done; after a resize to a narrow screen the running
// rows fit it (never wrap), and the final row is its whole text, broken at a blank.
TEST_F(TerminalForms, AResizeMidRunKeepsTheRowsWhole) {
    WriteFileBytes(Path("keys.bin"), RandomBytes(40960, 6));
    WriteFileBytes(Path("big"), RandomBytes(16 << 20, 7));
    PtyOptions options;
    options.workingDirectory = dir;
    options.environment = StopAtSecondWrite();
    ASSERT_TRUE(
        StartPtySession(session, {TOLVANEX_BINARY, kKeyFileNotRead, "keys.bin", "E", "big"}, options));
    ASSERT_TRUE(WaitStopped(session)) << session.output;
    WaitForFreshOutput(session, 200);  // everything written before the stop
    const std::string head = Written(session);
    EXPECT_NE(head.find("\r  1048576 bytes encrypted.     6%"), std::string::npos) << head;
    for (const std::string& row : Split(head.substr(head.find("Encrypting big\r\n")), "\r"))
        EXPECT_LT(row.size(), 80u) << row;
    ASSERT_TRUE(ResizePty(session, 25, 20));
    usleep(60000);  // longer than a screen refresh, so the next row is drawn
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(WaitExit(session));
    EXPECT_EQ(ExitStatus(), 0);
    std::string final;
    FormatProgressRow(final, 16 << 20, false, true);
    ASSERT_EQ(final, "\r 16777216 bytes encrypted.  ");
    final = "\r 16777216 bytes\r\nencrypted.  ";
    const std::string out = Written(session);
    ASSERT_TRUE(EndsWith(out, final + "\r\nDone.\r\n")) << out.substr(head.size());
    // Every piece between carriage returns after the resize, up to the final row, fits in
    // fewer than 20 columns; at least one running row came.
    const std::string tail = out.substr(head.size(), out.size() - head.size() - final.size() - 9);
    std::size_t rows = 0;
    for (const std::string& piece : Split(tail, "\r")) {
        EXPECT_LT(piece.size(), 20u) << piece;
        if (piece.find("bytes") != std::string::npos) ++rows;
    }
    EXPECT_GE(rows, 1u) << tail;
}

// The first break is answered at once, on a line of its own below the row; the file is
// finished with its final row and the run ends with "^C" and by the break's signal. A
// signal that asks to end now gets no notice: the file stops at the next block boundary,
// its exact count shown.
TEST_F(TerminalForms, TheFirstBreakIsAnsweredAtOnce) {
    const std::string tables = RandomBytes(40960, 8);
    const std::string plain = RandomBytes(16 << 20, 9);
    WriteFileBytes(Path("keys.bin"), tables);
    WriteFileBytes(Path("big"), plain);
    WriteFileBytes(Path("next"), "second");
    PtyOptions options;
    options.workingDirectory = dir;
    options.environment = StopAtSecondWrite();
    options.openFileLimit = OneFileAtATime().openFileLimit;  // big rewritten alone, in chunks
    const std::string cipher = CryptWhole(tables, DefaultVector(), plain, false);
    {
        PtySession stopped;
        ASSERT_TRUE(StartPtySession(
            stopped, {TOLVANEX_BINARY, kKeyFileNotRead, "keys.bin", "E", "big", "next"}, options));
        ASSERT_TRUE(WaitStopped(stopped)) << stopped.output;
        kill(stopped.pid, SIGTERM);
        kill(stopped.pid, SIGCONT);
        ASSERT_TRUE(WaitExit(stopped));
        EXPECT_TRUE(WIFSIGNALED(stopped.waitStatus) && WTERMSIG(stopped.waitStatus) == SIGTERM);
        const std::string out = Written(stopped);
        EXPECT_EQ(out.find(kNotice), std::string::npos) << out;
        const std::string now = ReadFileBytes(Path("big"));
        const std::size_t rowStart = out.rfind('\r', out.size() - 5);
        ASSERT_NE(rowStart, std::string::npos) << out;
        const auto count = static_cast<std::size_t>(std::atoll(out.substr(rowStart + 1, 9).c_str()));
        std::string row;
        FormatProgressRow(row, static_cast<long long>(count), false, false);
        EXPECT_TRUE(EndsWith(out, row + "^C\r\n")) << out;
        EXPECT_EQ(count % 16, 0u);
        EXPECT_GT(count, 0u);
        EXPECT_EQ(FirstDifference(now.substr(0, count), cipher.substr(0, count)), -1);
        EXPECT_EQ(FirstDifference(now.substr(count), plain.substr(count)), -1);
        WriteFileBytes(Path("big"), plain);
    }
    ASSERT_TRUE(StartPtySession(session, {TOLVANEX_BINARY, kKeyFileNotRead, "keys.bin", "E", "big", "next"},
                                options));
    ASSERT_TRUE(WaitStopped(session)) << session.output;
    kill(session.pid, SIGINT);
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(WaitExit(session));
    EXPECT_EQ(ExitStatus(), 128 + SIGINT);
    EXPECT_TRUE(WIFSIGNALED(session.waitStatus));
    const std::string out = Written(session);
    // The row of the write the break came in, then the notice, then the rows go on.
    const std::size_t notice = out.find("\r  2097152 bytes encrypted.  \r\n" + std::string(kNotice) + "\r\n");
    EXPECT_NE(notice, std::string::npos) << out;
    EXPECT_EQ(out.find(kNotice), out.rfind(kNotice));
    std::string final;
    FormatProgressRow(final, 16 << 20, false, true);
    EXPECT_TRUE(EndsWith(out, final + "\r\n^C\r\n")) << out;
    EXPECT_GT(out.rfind(final), notice);
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("big")), cipher), -1);
    EXPECT_EQ(ReadFileBytes(Path("next")), "second");
}

}  // namespace
