// StartSearch: a name part that names an entry names it alone, its "*" and "?" literal; only
// one that names nothing is a pattern.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/files.h"
#include "files/search.h"
#include "process_run.h"

namespace {

struct Found {
    std::vector<std::string> names;
    EntryKind kind;
};

// Every match of `spec` (run in `dir`), each one opened through the search as the run opens it.
Found SearchAll(const std::string& dir, const std::string& spec) {
    DirectorySearch search;
    Found found{{}, EntryKind::Missing};
    std::string name;
    for (bool more = StartSearch(search, dir + "/" + spec, name); more; more = ContinueSearch(search, name)) {
        OpenFile file;
        EXPECT_EQ(OpenFoundFile(search, name, file), 0) << spec << " / " << name;
        CloseFile(file);
        found.names.push_back(name);
    }
    found.kind = search.namedKind;
    EXPECT_EQ(search.directoryFd, -1) << spec;  // let go once exhausted
    return found;
}

TEST(DirectorySearch, AnExistingNameIsItselfAndOnlyAMissingOneAPattern) {
    const std::string dir = MakeTempDir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (const char* name : {"what?.txt", "whatX.txt", "star*.txt", "starZ.txt", "*", "sub/a*", "sub/ab"})
        WriteFileBytes(dir + "/" + name, name);
    ASSERT_EQ(symlink("whatX.txt", (dir + "/link*").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling?").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/dir?").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo*").c_str(), 0644), 0);

    struct Case {
        std::string spec;
        std::vector<std::string> names;
        EntryKind kind;
    };
    const Case cases[] = {
        {"what?.txt", {"what?.txt"}, EntryKind::Regular},
        {"whatX.txt", {"whatX.txt"}, EntryKind::Regular},
        {"star*.txt", {"star*.txt"}, EntryKind::Regular},
        {"./star*.txt", {"star*.txt"}, EntryKind::Regular},
        {"*", {"*"}, EntryKind::Regular},
        {"sub/a*", {"a*"}, EntryKind::Regular},
        // Named exactly but not regular: no match, and what it is, never a pattern.
        {"link*", {}, EntryKind::SymbolicLink},
        {"dangling?", {}, EntryKind::SymbolicLink},
        {"dir?", {}, EntryKind::Directory},
        {"fifo*", {}, EntryKind::Fifo},
        // Nothing of that name: a pattern over the regular files, in byte order.
        {"star?.txt", {"star*.txt", "starZ.txt"}, EntryKind::Missing},
        {"what*", {"what?.txt", "whatX.txt"}, EntryKind::Missing},
        {"sub/a?", {"a*", "ab"}, EntryKind::Missing},
        {"*.none", {}, EntryKind::Missing},
        {"missing/*", {}, EntryKind::Missing},
        {"li*", {}, EntryKind::Missing},
        {"sub/a" + std::string(300, '*'), {"a*", "ab"}, EntryKind::Missing},  // too long for a name
    };
    for (const Case& c : cases) {
        const Found found = SearchAll(dir, c.spec);
        EXPECT_EQ(found.names, c.names) << c.spec;
        EXPECT_EQ(found.kind, c.kind) << c.spec;
    }
    RemoveTree(dir);
}

}  // namespace

// Names of the directory a search holds go on it, looked up as a new search would look them
// up, the directory held throughout; a name with wildcards, another directory part or none
// starts a search of its own.
TEST(DirectorySearch, NamesOfTheSameDirectoryShareItsSearch) {
    const std::string dir = MakeTempDir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (const char* name : {"a", "b", "b*", "sub/c"}) WriteFileBytes(dir + "/" + name, name);
    ASSERT_EQ(symlink("a", (dir + "/lnk").c_str()), 0);
    DirectorySearch search;
    std::string name;
    ASSERT_TRUE(StartSearch(search, dir + "/a", name));
    int held = search.directoryFd;
    struct Case {
        std::string spec;
        bool shares;
        bool found;
        EntryKind kind;
    };
    const Case cases[] = {
        {dir + "/b", true, true, EntryKind::Regular},
        {dir + "/gone", true, false, EntryKind::Missing},
        {dir + "/lnk", true, false, EntryKind::SymbolicLink},
        {dir + "/sub", true, false, EntryKind::Directory},
        {dir + "/a", true, true, EntryKind::Regular},
        {dir + "/b*", false, false, EntryKind::Missing},  // wildcards: a search of its own
        {dir + "/sub/c", false, false, EntryKind::Missing},
        {dir + "//b", false, false, EntryKind::Missing},  // another text for the directory
        {dir + "/", false, false, EntryKind::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        ASSERT_EQ(SharesDirectory(search, c.spec), c.shares);
        if (!c.shares) continue;
        EXPECT_EQ(SearchNameToo(search, c.spec, name), c.found);
        EXPECT_EQ(search.namedKind, c.kind);
        EXPECT_EQ(search.directoryFd, held);
        if (!c.found) continue;
        EXPECT_EQ(name, c.spec.substr(dir.size() + 1));
        OpenFile file;
        EXPECT_EQ(OpenFoundFile(search, name, file), 0);
        CloseFile(file);
        std::string more;
        EXPECT_FALSE(ContinueSearch(search, more));  // the one match, taken
        EXPECT_EQ(search.directoryFd, -1);
        ASSERT_TRUE(StartSearch(search, dir + "/a", name));
        held = search.directoryFd;
    }
    EndSearch(search);
    RemoveTree(dir);
}
