// Fitting texts to a narrow screen, and the locale rule for the program's own glyphs.
#include <gtest/gtest.h>

#include "console/glyphs.h"
#include "console/locale_charset.h"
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
