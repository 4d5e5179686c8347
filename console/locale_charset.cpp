/*
 * Finds the one locale name that decides, cuts out its character set part and compares that. Later
 * names are not consulted, even when the deciding one turns out not to be UTF-8.
 */
#include "console/locale_charset.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

// Changes ASCII letters only, whatever locale the process has set.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUtf8Name(std::string_view codeset) {
    // "UTF-8", "utf8", "Utf-8": the C library takes them alike.
    std::string_view rest = codeset;
    for (char expected : std::string_view("utf")) {
        if (rest.empty() || Lower(rest.front()) != expected) return false;
        rest.remove_prefix(1);
    }
    // Drops one hyphen at most: "utf--8" leaves "-8" and is refused.
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    return rest == "8";
}

}  // namespace

bool LocaleNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    const std::initializer_list<const char*> names = {lcAll, lcCtype, lang};
    const auto set = std::find_if(names.begin(), names.end(),
                                  [](const char* name) { return name != nullptr && *name != '\0'; });
    if (set == names.end()) return false;  // the C locale: ASCII
    std::string_view text(*set);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = text.substr(dot + 1);
    // "de_DE.UTF-8@euro" gives "UTF-8"; without "@" find returns npos and substr keeps everything.
    codeset = codeset.substr(0, codeset.find('@'));
    return IsUtf8Name(codeset);
}

bool LocaleIsUtf8() {
    return LocaleNamesUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}
