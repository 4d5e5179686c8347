/*
 * Reads a directory once and then hands out the matches from memory. StartSearch collects and
 * sorts the names in the DirectorySearch, then takes the first through ContinueSearch, which moves
 * `next` along. Files created or removed after that do not change the list.
 */
#include "platform/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // Lets the last star take one byte more and retries the pattern behind it. For "*ab"
            // against "aab", 'b' fails on the second 'a', so the star takes the first and "ab"
            // matches the rest.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool StartSearch(DirectorySearch& search, const std::string& spec, std::string& name) {
    search.names.clear();
    search.next = 0;
    const auto slash = spec.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : spec.substr(0, slash);
    const std::string_view pattern =
        slash == std::string::npos ? std::string_view(spec) : std::string_view(spec).substr(slash + 1);

    DIR* dir = ::opendir(directory.c_str());
    if (dir != nullptr) {
        const int dirFd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName = entry->d_name;
            if (entryName == "." || entryName == "..") continue;
            if (!MatchesPattern(pattern, entryName)) continue;
            bool regular = entry->d_type == DT_REG;
            // Some file systems leave the type out of the entry, so the file itself is asked,
            // without following a link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                regular = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode);
            }
            if (regular) search.names.emplace_back(entryName);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the sequence depend on the names alone.
    std::sort(search.names.begin(), search.names.end());
    return ContinueSearch(search, name);
}

bool ContinueSearch(DirectorySearch& search, std::string& name) {
    if (search.next >= search.names.size()) return false;
    name = search.names[search.next++];
    return true;
}
