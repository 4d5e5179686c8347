// Directory search: the regular files of one directory whose names match a pattern.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct DirectorySearch {
    std::vector<std::string> names;  // the matches, in byte order
    std::size_t next = 0;
};

// True when `name` matches `pattern`: "*" any run of bytes (also none), "?" any one byte,
// every other byte itself. Case-sensitive; a leading dot is matched like any byte.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// Starts a search for `spec`: the part after its last "/" is the pattern, the part before
// it the directory (the current directory when there is no "/"). Only regular files are
// found, never directories, links, devices, FIFOs or sockets. A directory that cannot be
// read gives no match; a search never fails. Returns true and the first name, or false.
bool StartSearch(DirectorySearch& search, const std::string& spec, std::string& name);

// The next match, or false when the search is exhausted.
bool ContinueSearch(DirectorySearch& search, std::string& name);
