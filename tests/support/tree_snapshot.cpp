/*
 * Writes a folder tree out as one string, so that two states of it can be compared with a plain
 * string comparison. Add walks one folder, appends a line for each entry and calls itself for
 * subfolders, all into the same string.
 */
#include "tree_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "process_run.h"

namespace {

void Add(const std::string& root, const std::string& below, std::string& out) {
    std::vector<std::string> names;
    if (DIR* d = opendir((root + below).c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives names in no fixed order; unsorted, equal trees could give different snapshots.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = below + "/" + name;
        struct stat st {};
        // lstat describes a link itself, so a link to a folder is not entered and cannot lead the
        // walk into a loop.
        if (lstat((root + path).c_str(), &st) != 0) continue;
        out += path + " mode " + std::to_string(st.st_mode) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
               "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            out += " bytes " + ReadFileBytes(root + path);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the string is built from the returned count; a
            // failure (-1) gives an empty target.
            const ssize_t n = readlink((root + path).c_str(), target, sizeof target);
            out += " to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        out += "\n";
        if (S_ISDIR(st.st_mode)) Add(root, path, out);
    }
}

}  // namespace

std::string TreeSnapshot(const std::string& root) {
    std::string out;
    Add(root, "", out);
    return out;
}
