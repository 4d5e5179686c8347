// Fitting texts to a narrow screen, and the locale rule for the program's own glyphs.
#include <gtest/gtest.h>

#include "console/glyphs.h"
#include "console/locale_charset.h"
#include "console/row_fit.h"
#include "ui/text_wrap.h"

TEST(TextWrap, BreaksAtBlanksAndIndentsTheRest) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* text;
        std::size_t width;
        std::size_t indent;
        Lines lines;
    };
    const Case cases[] = {
        {"fits exactly", 12, 2, {"fits exactly"}},
        {"", 10, 2, {""}},
        {"one two three", 8, 2, {"one two", "  three"}},
        // The blanks at a break go; leading blanks of the text stay.
        {" a file is  rewritten", 11, 2, {" a file is", "  rewritten"}},
        {"E is to encrypt, D is to decrypt.", 10, 1, {"E is to", " encrypt,", " D is to", " decrypt."}},
        // A word longer than a line is cut.
        {"abcdefghij kl", 4, 1, {"abcd", " efg", " hij", " kl"}},
        {"trailing   ", 8, 0, {"trailing"}},
    };
    for (const Case& c : cases) {
        const Lines got = WrapText(c.text, c.width, c.indent);
        EXPECT_EQ(got, c.lines) << c.text << " / " << c.width;
        for (const std::string& line : got) EXPECT_LE(line.size(), c.width) << c.text;
    }
}

// Written text on a terminal: a word that would pass the right edge starts the next row.
TEST(RowFit, TextBreaksBeforeTheWordThatWouldPassTheEdge) {
    struct Case {
        const char* text;
        std::size_t column, width;
        const char* written;
    };
    const Case cases[] = {
        {"fits exactly", 0, 12, "fits exactly"},
        {"Yes.", 76, 80, "Yes."},
        {"one two three", 0, 8, "one two\r\nthree"},
        // From the middle of a row: the blanks at the break go.
        {"Encrypt", 36, 40, "\r\nEncrypt"},
        {"question?  ", 0, 10, "question?\r\n"},  // blanks that would pass the edge end the row
        {"84 ", 38, 40, "84\r\n"},
        {"a  b", 0, 3, "a\r\nb"},
        // A row filled exactly: the next word starts the next row.
        {"wxyz", 40, 40, "\r\nwxyz"},
        {"\u2554\u2550\u2550 ab", 0, 5, "\u2554\u2550\u2550\r\nab"},  // one column a character
        // Wider than a row: where it stands, for the terminal to wrap.
        {"Encrypting a-very-long-name", 0, 12, "Encrypting a-very-long-name"},
        {"a-very-long-name", 0, 12, "a-very-long-name"},
        {"ab cd", 17, 12, "ab cd"},  // on the wrapped part of a row, column 5
        {"", 3, 10, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BreakAtBlanks(c.text, c.column, c.width), c.written) << c.text << " at " << c.column;
    }
    EXPECT_EQ(ColumnOnRow(0, 10), 0u);
    EXPECT_EQ(ColumnOnRow(10, 10), 10u);
    EXPECT_EQ(ColumnOnRow(11, 10), 1u);
    EXPECT_EQ(ColumnOnRow(20, 10), 10u);
}

// A running row is cut behind its last whole word, or hard where no word fits.
TEST(RowFit, RowsAreCutBehindTheirLastWholeWord) {
    struct Case {
        const char* row;
        std::size_t room;
        std::size_t shown;
    };
    const Case cases[] = {
        {"     4096 bytes encrypted.  ", 79, 28},
        {"     4096 bytes encrypted.  ", 26, 26},  // the blanks at the end go first
        {"     4096 bytes encrypted.  ", 25, 15},  // "     4096 bytes"
        {"     4096 bytes encrypted.  ", 14, 9},
        {"     4096 bytes encrypted.  ", 12, 9},
        {"     4096 bytes encrypted.  ", 7, 7},  // not even the count fits: cut hard
        {"abcdefgh", 5, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(FitRowLength(c.row, c.room), c.shown) << c.row << " in " << c.room;
}

TEST(LocaleCharset, TheFirstSetVariableDecides) {
    struct Case {
        const char* all;
        const char* ctype;
        const char* lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},  // the C locale
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, "xx.UTF-16", false},
        {"C", nullptr, "en_US.UTF-8", false},
        {"", "C", "en_US.UTF-8", false},  // an empty variable counts as unset
        {"", "", "en_US.UTF-8", true},
        {nullptr, "en_GB.UTF-8", "C", true},
        {"en_US.UTF-8", "C", "C", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocaleNamesUtf8(c.all, c.ctype, c.lang), c.utf8)
            << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(Glyphs, UnicodeFormsOrAsciiStandIns) {
    EXPECT_EQ(Cp437Glyph(0xC9, true), "\u2554");
    EXPECT_EQ(Cp437Glyph(0xCD, true), "\u2550");
    EXPECT_EQ(Cp437Glyph(0x10, true), "\u25BA");
    EXPECT_EQ(Cp437Glyph(0xC9, false), "+");
    EXPECT_EQ(Cp437Glyph(0xCD, false), "=");
    EXPECT_EQ(Cp437Glyph(0xBA, false), "|");
    EXPECT_EQ(Cp437Glyph(0x10, false), ">");
    for (int code : {0x10, 0xB9, 0xBA, 0xBB, 0xBC, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD}) {
        const std::string_view ascii = Cp437Glyph(static_cast<unsigned char>(code), false);
        ASSERT_EQ(ascii.size(), 1u);
        EXPECT_LT(static_cast<unsigned char>(ascii[0]), 0x80);
        EXPECT_EQ(Cp437Glyph(static_cast<unsigned char>(code), true).size(),
                  3u);  // each a three-byte UTF-8 form
    }
}
