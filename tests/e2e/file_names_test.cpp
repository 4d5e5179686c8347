// Names that hold "*" or "?", as a shell expansion or find hands them over: a file spec
// that names an existing entry is that entry alone; only one that names nothing is a
// pattern. Each file is rewritten at most once, and the console, the standard error, the
// status and every file's bytes show it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

class FileNames : public KeyedDirTest {};

TEST_F(FileNames, ANameThatExistsIsTakenLiterallyAndOnlyAMissingOneIsAPattern) {
    // Lengths of their own, so that a count row tells which file it was.
    const std::map<std::string, std::string> plain = {{"star*.txt", RandomBytes(17, 31)},
                                                      {"starZ.txt", RandomBytes(18, 32)},
                                                      {"what?.txt", RandomBytes(19, 33)},
                                                      {"whatX.txt", RandomBytes(20, 34)}};
    struct Case {
        std::vector<std::string> specs;
        std::vector<std::string> rewritten;  // the announced paths, in order
        int status;
        std::string after;  // the console after the rows, when not "Done."
        std::string err;
    };
    const std::string none = "No matching files found.\r\n";
    const Case cases[] = {
        // As find names them, one run each.
        {{"./what?.txt"}, {"./what?.txt"}, 0, "", ""},
        {{"./whatX.txt"}, {"./whatX.txt"}, 0, "", ""},
        {{"./star*.txt"}, {"./star*.txt"}, 0, "", ""},
        {{"./starZ.txt"}, {"./starZ.txt"}, 0, "", ""},
        // All four in one run, in find's order: each exactly once.
        {{"./starZ.txt", "./what?.txt", "./star*.txt", "./whatX.txt"},
         {"./starZ.txt", "./what?.txt", "./star*.txt", "./whatX.txt"},
         0,
         "",
         ""},
        // Quoted, so that the shell leaves it alone: still that one file.
        {{"star*.txt"}, {"star*.txt"}, 0, "", ""},
        // No file of that name: a pattern, its matches in byte order ("*" before "Z").
        {{"star?.txt"}, {"star*.txt", "starZ.txt"}, 0, "", ""},
        {{"wh*"}, {"what?.txt", "whatX.txt"}, 0, "", ""},
        {{"?tar*.txt"}, {"star*.txt", "starZ.txt"}, 0, "", ""},
        // Named exactly but not a regular file: skipped with its line, never a pattern.
        {{"link*.txt"},
         {},
         1,
         "Skipping link*.txt: it is a symbolic link.\r\n",
         "tolvanex: skipped link*.txt: it is a symbolic link\n"},
        {{"dir?.txt"},
         {},
         1,
         "Skipping dir?.txt: it is a directory.\r\n",
         "tolvanex: skipped dir?.txt: it is a directory\n"},
        // A pattern that matches nothing, as ever.
        {{"nothing*.txt"}, {}, 1, none, "tolvanex: no file matches \"nothing*.txt\"\n"},
        {{"sta?Z.none", "./what?.txt"}, {"./what?.txt"}, 1, "", "tolvanex: no file matches \"sta?Z.none\"\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specs[0]);
        const std::string folder = Path("case" + std::to_string(number++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (const auto& [name, bytes] : plain) WriteFileBytes(folder + "/" + name, bytes);
        ASSERT_EQ(symlink("whatX.txt", (folder + "/link*.txt").c_str()), 0);
        ASSERT_EQ(mkdir((folder + "/dir?.txt").c_str(), 0755), 0);

        std::vector<std::string> args{kKeyFileNotRead, "../keys.bin", "E"};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        const ProcessResult r = RunTolvanex(args, folder);

        std::string out = Loaded("../keys.bin");
        std::map<std::string, std::string> expected = plain;
        for (const std::string& path : c.rewritten) {
            const std::string name = path.rfind("./", 0) == 0 ? path.substr(2) : path;
            out += "Encrypting " + path + "\r\n" + Rows(plain.at(name).size());
            expected[name] = Encrypted(expected[name]);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, out + c.after + "Done.\r\n");
        EXPECT_EQ(r.err, c.err);
        for (const auto& [name, bytes] : expected)
            EXPECT_EQ(ReadFileBytes(folder + "/" + name), bytes) << name;
        EXPECT_EQ(DirectoryNames(folder), (std::vector<std::string>{"dir?.txt", "link*.txt", "star*.txt",
                                                                    "starZ.txt", "what?.txt", "whatX.txt"}));
    }
}

}  // namespace
