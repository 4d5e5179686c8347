// Whether the user's locale can show UTF-8, for the program's own glyphs (the title box,
// the number arrow). A terminal set up for another character set would show their UTF-8
// bytes as garbage.
#pragma once

// True when the locale names UTF-8 as its character set. The names are weighed as the C
// library weighs them for the character type: the first of `lcAll`, `lcCtype` and `lang`
// that is set and not empty decides; none at all is the C locale. A name is UTF-8 when its
// character set part (after ".", before "@") is "UTF-8" or "utf8" in any case. A null
// pointer stands for an unset variable.
bool LocaleNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// LocaleNamesUtf8 over the process's LC_ALL, LC_CTYPE and LANG.
bool LocaleIsUtf8();
