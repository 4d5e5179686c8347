// A folder of files of mixed sizes and kinds, taken by one wildcard (its small files go in
// batches), by every name given on its own (the same batches) and taken one name at a time:
// the console, the standard error, the status and every file's bytes come out the same; so
// too for names, wildcards and file specs that match nothing mixed over two folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "expected_cipher.h"
#include "fault_run.h"
#include "process_run.h"
#include "state_home.h"
#include "temp_dir_test.h"

namespace {

class FileSets : public KeyedDirTest {
  protected:
    // Fills `folder` with the set: empty, around a block, a sector and a page, just below
    // (more than a batch's memory holds together), at and past the largest size a batch holds
    // in memory, and beyond a chunk; a file with two names.
    std::map<std::string, std::string> MakeSet(const std::string& folder) {
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::map<std::string, std::string> files;
        // clang-format off
        const std::size_t sizes[] = {0, 1, 15, 16, 17, 511, 512, 513, 4096, 4097, 200u << 10, 220u << 10,
                                     240u << 10, 250u << 10, 256u << 10, (256u << 10) + 1, (1u << 20) + 3};
        // clang-format on
        unsigned seed = 70;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // Two of each size but the largest, so that batches hold several files.
            for (int copy = 0; copy < (i + 1 < std::size(sizes) ? 2 : 1); ++copy) {
                const std::string name = "d" + std::to_string(100 + 2 * i + copy);
                files[name] = RandomBytes(sizes[i], seed++);
                WriteFileBytes(folder + "/" + name, files[name]);
            }
        }
        // A second name of one file: each name takes its turn.
        EXPECT_EQ(link((folder + "/d104").c_str(), (folder + "/d150").c_str()), 0);
        files["d150"] = files["d104"];
        // Not regular: a wildcard passes over them, and counts the link at the end.
        EXPECT_EQ(symlink("d100", (folder + "/d199").c_str()), 0);
        EXPECT_EQ(mkdir((folder + "/d198").c_str(), 0755), 0);
        return files;
    }
};

TEST_F(FileSets, ABatchedRunShowsAndLeavesWhatFileByFileRunsDo) {
    const std::map<std::string, std::string> files = MakeSet(Path("together"));
    MakeSet(Path("alone"));
    MakeSet(Path("named"));
    // The names again under open-file limits that let a batch open one, or three, files at a
    // time: the batch goes in waves, each read while the one before it is flushed.
    const std::map<std::string, long long> waves = {{"waves1", 70}, {"waves3", 78}};
    std::vector<int> heldWaves;
    for (const auto& [folder, limit] : waves) {
        MakeSet(Path(folder));
        heldWaves.push_back(open(Path(folder + "/d111").c_str(), O_RDONLY));
        ASSERT_EQ(flock(heldWaves.back(), LOCK_EX | LOCK_NB), 0);
    }
    // A file another program holds a lock on is skipped with a line, in its place.
    const std::string lockedName = "d111";
    const int heldTogether = open(Path("together/" + lockedName).c_str(), O_RDONLY);
    const int heldAlone = open(Path("alone/" + lockedName).c_str(), O_RDONLY);
    const int heldNamed = open(Path("named/" + lockedName).c_str(), O_RDONLY);
    ASSERT_EQ(flock(heldTogether, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(flock(heldAlone, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(flock(heldNamed, LOCK_EX | LOCK_NB), 0);

    for (const char* direction : {"E", "D"}) {
        SCOPED_TRACE(direction);
        const ProcessResult together =
            RunTolvanex({kKeyFileNotRead, "../keys.bin", direction, "d*"}, Path("together"));
        // Every name on its own, as a shell hands them over, in the wildcard's order.
        std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", direction};
        for (const auto& [name, bytes] : files) args.push_back(name);
        const ProcessResult named = RunTolvanex(args, Path("named"));
        std::map<std::string, ProcessResult> inWaves;
        for (const auto& [folder, limit] : waves) {
            ChildSetup setup;
            setup.openFileLimit = limit;
            inWaves[folder] = RunTolvanex(args, Path(folder), nullptr, setup);
        }
        std::string out = Loaded("../keys.bin"), err;
        int status = 0;
        for (const auto& [name, bytes] : files) {
            const ProcessResult one =
                RunTolvanex({kKeyFileNotRead, "../keys.bin", direction, name}, Path("alone"));
            ASSERT_EQ(one.out.compare(0, Loaded("../keys.bin").size(), Loaded("../keys.bin")), 0);
            const std::string body = one.out.substr(Loaded("../keys.bin").size());
            ASSERT_GE(body.size(), 7u);
            ASSERT_EQ(body.substr(body.size() - 7), "Done.\r\n");
            out += body.substr(0, body.size() - 7);
            err += one.err;
            status = std::max(status, one.status);
        }
        out += "Done.\r\n";
        EXPECT_EQ(together.status, status);
        EXPECT_EQ(FirstDifference(together.out, out), -1) << together.out;
        EXPECT_EQ(together.err, err + "tolvanex: warning: left alone: 1 symbolic link\n");
        EXPECT_EQ(named.status, status);
        EXPECT_EQ(FirstDifference(named.out, out), -1) << named.out;
        EXPECT_EQ(named.err, err);
        for (const auto& [folder, run] : inWaves) {
            EXPECT_EQ(run.status, status) << folder;
            EXPECT_EQ(FirstDifference(run.out, out), -1) << folder << "\n" << run.out;
            EXPECT_EQ(run.err, err) << folder;
        }
        for (const auto& [name, bytes] : files) {
            const std::string now = ReadFileBytes(Path("together/" + name));
            ASSERT_EQ(FirstDifference(now, ReadFileBytes(Path("alone/" + name))), -1) << name;
            ASSERT_EQ(FirstDifference(ReadFileBytes(Path("named/" + name)), now), -1) << name;
            for (const auto& [folder, limit] : waves)
                ASSERT_EQ(FirstDifference(ReadFileBytes(Path(folder + "/" + name)), now), -1)
                    << folder << name;
            const bool encrypted = direction[0] == 'E' && name != lockedName;
            const bool twice = name == "d104" || name == "d150";
            const std::string expected = !encrypted ? bytes
                                         : twice    ? Encrypted(Encrypted(bytes))
                                                    : Encrypted(bytes);
            ASSERT_EQ(FirstDifference(now, expected), -1) << name;
        }
    }
    close(heldTogether);
    close(heldAlone);
    close(heldNamed);
    for (const int fd : heldWaves) close(fd);
}

// Names, wildcards, file specs that match nothing (a missing name, a pattern, an empty spec,
// a folder that is not there), a named directory and link, a file named twice and a locked
// one, over two folders: one run shows, reports and leaves what a run for each file spec
// shows one after another, and what the same command shows when it may hold one file at a
// time (each file alone).
TEST_F(FileSets, MixedFileSpecsShowAndLeaveWhatRunsSpecBySpecDo) {
    const std::string runs[] = {"batched", "limited", "separate"};
    std::map<std::string, std::map<std::string, std::string>> sets;
    std::vector<int> held;
    for (const std::string& run : runs) {
        ASSERT_EQ(mkdir(Path(run).c_str(), 0755), 0);
        sets["one"] = MakeSet(Path(run + "/one"));
        sets["two"] = MakeSet(Path(run + "/two"));
        held.push_back(open(Path(run + "/two/d111").c_str(), O_RDONLY));
        ASSERT_EQ(flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    const std::vector<std::string> specs = {
        "one/d100",    "one/d103", "one/d112", "two/d10*", "nothing*", "one/missing",   "one/d104",
        "one/d198",    "two/d199", "",         "one/d12?", "two/d111", "nofolder/d100", "two/d104",
        "one/d150",    "one/d124", "d1*",      "two/d125", "one/d101", "one/d199",      "one/d105",
        "one/missing", "one/d106", "two/d*",
    };
    const std::string loaded = Loaded("../keys.bin");
    for (const char* direction : {"E", "D"}) {
        SCOPED_TRACE(direction);
        std::vector<std::string> args = {kKeyFileNotRead, "../keys.bin", direction};
        args.insert(args.end(), specs.begin(), specs.end());
        const ProcessResult batched = RunTolvanex(args, Path("batched"));
        const ProcessResult limited = RunTolvanex(args, Path("limited"), nullptr, OneFileAtATime());
        // A run for each file spec, without its title, its last line and its word that it
        // found nothing.
        std::string out = loaded, err;
        int status = 0;
        for (const std::string& spec : specs) {
            const ProcessResult one =
                RunTolvanex({kKeyFileNotRead, "../keys.bin", direction, spec}, Path("separate"));
            ASSERT_EQ(one.out.compare(0, loaded.size(), loaded), 0);
            std::string body = one.out.substr(loaded.size());
            for (const std::string last : {"Done.\r\n", "No matching files found.\r\n"}) {
                if (body.size() >= last.size() && body.substr(body.size() - last.size()) == last)
                    body.resize(body.size() - last.size());
            }
            out += body;
            err += one.err;
            status = std::max(status, one.status);
        }
        out += "Done.\r\n";
        EXPECT_EQ(status, 1);  // short of the request: specs that match nothing, skips
        EXPECT_EQ(batched.status, status);
        EXPECT_EQ(FirstDifference(batched.out, out), -1) << batched.out;
        EXPECT_EQ(batched.err, err);
        EXPECT_EQ(limited.status, status);
        EXPECT_EQ(FirstDifference(limited.out, out), -1) << limited.out;
        EXPECT_EQ(limited.err, err);
        for (const auto& [folder, files] : sets) {
            for (const auto& [name, bytes] : files) {
                const std::string path = folder + "/" + name;
                const std::string now = ReadFileBytes(Path("batched/" + path));
                EXPECT_EQ(FirstDifference(now, ReadFileBytes(Path("separate/" + path))), -1) << path;
                EXPECT_EQ(FirstDifference(now, ReadFileBytes(Path("limited/" + path))), -1) << path;
                // Each file is met as often in both directions: decrypted, it is as it was.
                if (direction[0] == 'D') {
                    EXPECT_EQ(FirstDifference(now, bytes), -1) << path;
                } else if (path == "one/d103") {
                    EXPECT_EQ(FirstDifference(now, Encrypted(bytes)), -1);
                }
            }
        }
    }
    // Nothing matched: the one line for each file spec, then "No matching files found.".
    const ProcessResult none = RunTolvanex(
        {kKeyFileNotRead, "../keys.bin", "E", "nothing*", "", "one/missing", "x/y"}, Path("batched"));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, loaded + "No matching files found.\r\nDone.\r\n");
    EXPECT_EQ(none.err,
              "tolvanex: no file matches \"nothing*\"\ntolvanex: no file matches \"\"\n"
              "tolvanex: no file matches \"one/missing\"\ntolvanex: no file matches \"x/y\"\n");
    for (const int fd : held) close(fd);
}

// A file that an interrupted run left, met by one wildcard under two names: the first name
// finishes it, the second takes its turn as when the names are given one by one.
TEST_F(FileSets, AnInterruptedFileWithTwoNamesIsTakenAsByNames) {
    const std::string plain = RandomBytes((std::size_t{1} << 20) + 3, 80);
    std::map<std::string, ProcessResult> runs;
    for (const std::string folder : {"together", "alone"}) {
        ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
        WriteFileBytes(Path(folder + "/h1"), plain);
        ASSERT_EQ(link(Path(folder + "/h1").c_str(), Path(folder + "/h2").c_str()), 0);
        SetTestStateHome(Path(folder + "-state"));
        const ProcessResult failed = RunTolvanexWithFault({kKeyFileNotRead, "../keys.bin", "E", "h1"},
                                                          Path(folder), "pwrite:2:EIO", "*h1");
        ASSERT_EQ(failed.status, 160) << failed.err;
        const bool byOne = folder == "together";
        runs[folder] = byOne ? RunTolvanex({kKeyFileNotRead, "../keys.bin", "E", "h?"}, Path(folder))
                             : RunTolvanex({kKeyFileNotRead, "../keys.bin", "E", "h1", "h2"}, Path(folder),
                                           nullptr, OneFileAtATime());
        SetTestStateHome("");
    }
    EXPECT_EQ(runs["together"].status, runs["alone"].status) << runs["together"].err;
    EXPECT_EQ(runs["together"].err, runs["alone"].err);
    EXPECT_EQ(FirstDifference(runs["together"].out, runs["alone"].out), -1) << runs["together"].out;
    EXPECT_EQ(FirstDifference(ReadFileBytes(Path("together/h1")), ReadFileBytes(Path("alone/h1"))), -1);
}

// More streamed files than cores, encrypted on one core (or two), so that each core takes
// several of them together: the console, the status and every file come out as the files
// taken one at a time do, and decrypt to what they were.
TEST_F(FileSets, StreamedFilesTakenTogetherOnFewCoresLeaveWhatRunsByFileDo) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    for (std::size_t cores = 1; cores <= cpus.size(); ++cores) {
        SCOPED_TRACE(cores);
        const std::string together = Path("together" + std::to_string(cores));
        const std::string alone = Path("alone" + std::to_string(cores));
        ASSERT_EQ(mkdir(together.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
        std::map<std::string, std::string> files;
        const std::size_t sizes[] = {(1u << 20) + 3,  2u << 20,       (3u << 20) - 5,
                                     (1u << 20) + 16, (2u << 20) + 7, (1u << 20) + 4096,
                                     (3u << 20),      (1u << 20) + 1, (2u << 20) - 16};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const std::string name = "s" + std::to_string(10 + i);
            files[name] = RandomBytes(sizes[i], 300 + static_cast<unsigned>(i));
            WriteFileBytes(together + "/" + name, files[name]);
            WriteFileBytes(alone + "/" + name, files[name]);
        }
        cpu_set_t few;
        CPU_ZERO(&few);
        for (std::size_t c = 0; c < cores; ++c) CPU_SET(cpus[c], &few);
        ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
        const ProcessResult run = RunTolvanex({kKeyFileNotRead, "../keys.bin", "E", "s*"}, together);
        std::string out = Loaded("../keys.bin");
        for (const auto& [name, bytes] : files) {
            const ProcessResult one = RunTolvanex({kKeyFileNotRead, "../keys.bin", "E", name}, alone);
            ASSERT_EQ(one.status, 0) << one.err;
            ASSERT_EQ(one.out.compare(0, Loaded("../keys.bin").size(), Loaded("../keys.bin")), 0);
            const std::string body = one.out.substr(Loaded("../keys.bin").size());
            ASSERT_GE(body.size(), 7u);
            out += body.substr(0, body.size() - 7);
        }
        out += "Done.\r\n";
        const ProcessResult back = RunTolvanex({kKeyFileNotRead, "../keys.bin", "D", "s*"}, alone);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FirstDifference(run.out, out), -1) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(back.status, 0) << back.err;
        for (const auto& [name, bytes] : files) {
            ASSERT_EQ(FirstDifference(ReadFileBytes(together + "/" + name), Encrypted(bytes)), -1) << name;
            ASSERT_EQ(FirstDifference(ReadFileBytes(alone + "/" + name), bytes), -1) << name;
        }
    }
}

}  // namespace
