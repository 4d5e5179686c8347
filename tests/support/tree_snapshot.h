// Everything a folder tree holds, to show that a run changed nothing in it.
#pragma once

#include <string>

// One line per entry below `root` (names in byte order, depth first, links not followed):
// its path, kind, mode, modification time and, for a regular file, its bytes; for a link
// its target. Equal snapshots: the same names, the same bytes, nothing written.
std::string TreeSnapshot(const std::string& root);
