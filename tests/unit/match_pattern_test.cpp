// Name matching: "*" and "?" count characters, where a character is one UTF-8 sequence and
// every byte outside a valid sequence is a character of its own.
#include <gtest/gtest.h>

#include "files/search.h"

namespace {

TEST(MatchesPattern, CountsCharactersNotBytes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"caf?.txt", "caf\xC3\xA9.txt", true},  // é: two bytes, one character
        {"caf??.txt", "caf\xC3\xA9.txt", false},
        {"?", "\xE2\x82\xAC", true},      // €: three bytes
        {"?", "\xF0\x9F\x94\x91", true},  // a four-byte character
        {"??", "\xF0\x9F\x94\x91", false},
        {"*?", "\xC3\xA9", true},
        {"*??", "\xC3\xA9", false},    // a "*" never ends inside a character
        {"*\xA9", "\xC3\xA9", false},  // nor does a literal byte match inside one
        {"\xC3?", "\xC3\xA9", false},
        {"a*\xC3\xA9", "ab\xC3\xA9", true},
        // Invalid sequences: each byte counts as one character.
        {"??", "\xC3\x41", true},            // a lead byte without its continuation
        {"??", "\xC0\xAF", true},            // an overlong form
        {"???", "\xED\xA0\x80", true},       // a surrogate
        {"????", "\xF4\x90\x80\x80", true},  // past U+10FFFF
        {"?", "\xFF", true},
        {"??", "\xE2\x82", true},  // cut short at the end
        // The plain rules.
        {"*", "", true},
        {"?", "", false},
        {"*.txt", ".hidden.txt", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"A.TXT", "a.txt", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
    }
}

}  // namespace
