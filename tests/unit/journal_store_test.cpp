// The journal store against other processes in a temporary state folder: a journal is seen
// only whole and locked, journals of ended, live and other users' runs are told apart, the
// start lock lets one process in at a time, a refresh sees every change, and the path to the
// folder is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "journal/store.h"
#include "process_run.h"
#include "temp_dir_test.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The records a journal holds: its bytes up to the zeros it is prefilled with.
std::string Records(const FoundJournal& journal) {
    std::string s(journal.bytes.begin(), journal.bytes.end());
    return s.substr(0, s.find_last_not_of('\0') + 1);
}

// A process that holds journals in the state folder. It makes one holding `content`, answers
// 'k' (or 'e' when it cannot), and then does what it is told a letter at a time, answering
// each the same way: 'a' appends `extra`, 'r' replaces the content by `extra`, 'n' makes a
// second journal holding `extra`, 'd' removes the first journal. When the orders end it ends
// and leaves its journals, as a killed run does.
struct JournalChild {
    pid_t pid = -1;
    int orders = -1;
    int answers = -1;
};

[[noreturn]] void ServeOrders(int orders, int answers, const std::string& content, const std::string& extra) {
    JournalFolder folder;
    std::string why;
    JournalFile first, second;
    const auto answer = [&](bool ok) { (void)!write(answers, ok ? "k" : "e", 1); };
    const std::vector<std::uint8_t> c = Bytes(content), x = Bytes(extra);
    bool ok =
        OpenJournalFolder(folder, why) && CreateJournal(folder, first, c.data(), c.size(), 1 << 22) == 0;
    answer(ok);
    char order;
    while (read(orders, &order, 1) == 1) {
        if (order == 'a') ok = AppendJournal(first, x.data(), x.size()) == 0 && FlushJournal(first) == 0;
        if (order == 'r') ok = ReplaceJournal(folder, first, x.data(), x.size(), 1 << 22) == 0;
        if (order == 'n') ok = CreateJournal(folder, second, x.data(), x.size(), 1 << 22) == 0;
        if (order == 'd') ok = RemoveJournal(folder, first) == 0;
        answer(ok);
    }
    _exit(0);
}

// Waits for the child's answer; false (the child's group killed) when it ended or did not
// answer within a minute.
bool Answered(JournalChild& child) {
    pollfd p{child.answers, POLLIN, 0};
    char answer = 0;
    if (poll(&p, 1, 60000) == 1 && read(child.answers, &answer, 1) == 1 && answer == 'k') return true;
    kill(-child.pid, SIGKILL);
    return false;
}

JournalChild StartChild(const std::string& content, const std::string& extra = {}) {
    int orders[2], answers[2];
    if (pipe(orders) != 0 || pipe(answers) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        close(orders[1]);
        close(answers[0]);
        ServeOrders(orders[0], answers[1], content, extra);
    }
    setpgid(pid, pid);
    close(orders[0]);
    close(answers[1]);
    JournalChild child{pid, orders[1], answers[0]};
    if (!Answered(child)) ADD_FAILURE() << "the child made no journal";
    return child;
}

bool Order(JournalChild& child, char order) { return write(child.orders, &order, 1) == 1 && Answered(child); }

// Ends the orders and waits for the child to end.
void EndChild(JournalChild& child) {
    if (child.pid <= 0) return;
    close(child.orders);
    close(child.answers);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
}

class JournalStore : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (const char* old = std::getenv("XDG_STATE_HOME")) saved = old;
        children.reserve(8);  // Start hands out references into it
        setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    }
    void TearDown() override {
        for (JournalChild& c : children) {
            if (c.pid > 0) kill(-c.pid, SIGKILL);
            EndChild(c);
        }
        if (saved.empty())
            unsetenv("XDG_STATE_HOME");
        else
            setenv("XDG_STATE_HOME", saved.c_str(), 1);
        TempDirTest::TearDown();
    }
    JournalFolder Open() {
        JournalFolder folder;
        std::string why;
        EXPECT_TRUE(OpenJournalFolder(folder, why)) << why;
        return folder;
    }
    JournalChild& Start(const std::string& content, const std::string& extra = {}) {
        children.push_back(StartChild(content, extra));
        return children.back();
    }

    std::string saved;
    std::vector<JournalChild> children;
};

// A journal is there whole or not at all: a process making and removing journals over and
// over, while this one looks at the folder under the start lock, never has one taken or torn.
TEST_F(JournalStore, AJournalIsSeenOnlyWholeAndLocked) {
    JournalFolder folder = Open();
    const std::string content = RandomBytes(1500000, 3);  // more than one step of zeros
    const std::string whole = content.substr(0, content.find_last_not_of('\0') + 1);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        JournalFolder own;
        std::string why;
        int failures = OpenJournalFolder(own, why) ? 0 : 100;
        const std::vector<std::uint8_t> c = Bytes(content);
        for (int i = 0; i < 40; ++i) {
            JournalFile j;
            if (CreateJournal(own, j, c.data(), c.size(), 1 << 22) != 0 || RemoveJournal(own, j) != 0)
                ++failures;
        }
        _exit(failures);
    }
    setpgid(pid, pid);
    children.push_back({pid, -1, -1});
    int status = 0, looks = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 || looks == 0) {
        ASSERT_EQ(LockJournalFolder(folder), 0);
        std::vector<FoundJournal> found;
        FindJournals(folder, "", found);
        for (FoundJournal& f : found) {
            EXPECT_TRUE(f.live && !f.taken && !f.unreadable) << f.name << " " << f.why;
            EXPECT_EQ(FirstDifference(Records(f), whole), -1) << f.name;
            EXPECT_EQ(f.bytes.size(), std::size_t{2} << 20) << f.name;
            ReleaseFoundJournal(f);
        }
        UnlockJournalFolder(folder);
        ++looks;
    }
    children.back().pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& name : DirectoryNames(Path("state/tolvanex"))) EXPECT_EQ(name, ".lock");
}

// A journal never named (a ".new-" file) is removed only under the start lock, and only when
// no one holds it.
TEST_F(JournalStore, ALeftoverIsRemovedOnlyUnderTheStartLock) {
    JournalFolder folder = Open();
    const std::string left = Path("state/tolvanex/.new-left"), held = Path("state/tolvanex/.new-held");
    WriteFileBytes(left, "", 0600);
    WriteFileBytes(held, "", 0600);
    const int holder = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::vector<FoundJournal> found;
    FindJournals(folder, "", found);
    EXPECT_EQ(DirectoryNames(Path("state/tolvanex")), (std::vector<std::string>{".new-held", ".new-left"}));
    ASSERT_EQ(LockJournalFolder(folder), 0);
    FindJournals(folder, "", found);
    UnlockJournalFolder(folder);
    EXPECT_EQ(DirectoryNames(Path("state/tolvanex")), (std::vector<std::string>{".lock", ".new-held"}));
    EXPECT_TRUE(found.empty());
    close(holder);
}

// Ended, live, another user's, a link and a folder: each told apart, only the ended one taken.
TEST_F(JournalStore, FindsEveryJournalAndTakesOnlyThoseOfEndedRuns) {
    JournalFolder folder = Open();
    JournalChild& ended = Start("ended run");
    EndChild(ended);
    Start("live run");
    const std::string journals = Path("state/tolvanex");
    ASSERT_EQ(symlink("elsewhere", (journals + "/run-link.journal").c_str()), 0);
    ASSERT_EQ(mkdir((journals + "/run-folder.journal").c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    if (root) {
        JournalChild& other = Start("another user's run");
        EndChild(other);
        std::vector<FoundJournal> before;
        FindJournals(folder, "", before);
        for (FoundJournal& f : before) {
            if (Records(f) == "another user's run") {
                ASSERT_EQ(chown((journals + "/" + f.name).c_str(), 12345, 12345), 0);
            }
            ReleaseFoundJournal(f);
        }
    }
    std::vector<FoundJournal> found;
    FindJournals(folder, "", found);
    ASSERT_EQ(found.size(), root ? 5u : 4u);
    int seen = 0;
    for (FoundJournal& f : found) {
        const std::string records = Records(f);
        if (f.name == "run-link.journal") {
            EXPECT_TRUE(f.unreadable);
            EXPECT_EQ(f.why, "it is a symbolic link");
        } else if (f.name == "run-folder.journal") {
            EXPECT_TRUE(f.unreadable);
            EXPECT_EQ(f.why, "it is not a regular file");
        } else if (records == "ended run") {
            EXPECT_TRUE(f.taken && !f.live && !f.foreign && !f.unreadable);
        } else if (records == "live run") {
            EXPECT_TRUE(f.live && !f.taken && !f.foreign);
        } else {
            EXPECT_EQ(records, "another user's run");
            EXPECT_TRUE(f.foreign && !f.taken && !f.live);
        }
        ++seen;
        RemoveFoundJournal(folder, f);
    }
    EXPECT_EQ(seen, root ? 5 : 4);
    // Only the taken one is gone; the others are left as they are.
    std::vector<FoundJournal> again;
    FindJournals(folder, "", again);
    EXPECT_EQ(again.size(), root ? 4u : 3u);
    for (FoundJournal& f : again) {
        EXPECT_NE(Records(f), "ended run");
        ReleaseFoundJournal(f);
    }
    // Its own journal is not among them.
    JournalFile own;
    ASSERT_EQ(CreateJournal(folder, own, nullptr, 0, 1 << 20), 0);
    std::vector<FoundJournal> others;
    FindJournals(folder, own.name, others);
    EXPECT_EQ(others.size(), again.size());
    for (FoundJournal& f : others) {
        EXPECT_NE(f.name, own.name);
        ReleaseFoundJournal(f);
    }
}

// Two processes that take the start lock never hold it at once.
TEST_F(JournalStore, TheStartLockLetsOneProcessInAtATime) {
    JournalFolder folder = Open();
    const std::string log = Path("log");
    pid_t pids[2];
    for (pid_t& pid : pids) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            JournalFolder own;
            std::string why;
            if (!OpenJournalFolder(own, why)) _exit(2);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            for (int i = 0; i < 200; ++i) {
                if (LockJournalFolder(own) != 0) _exit(3);
                // Inside, a mark going in and one going out, with a yield between.
                (void)!write(fd, "(", 1);
                sched_yield();
                (void)!write(fd, ")", 1);
                UnlockJournalFolder(own);
            }
            _exit(0);
        }
        setpgid(pid, pid);
        children.push_back({pid, -1, -1});
    }
    for (std::size_t i = 0; i < 2; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
        children[i].pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string expected;
    for (int i = 0; i < 400; ++i) expected += "()";
    EXPECT_EQ(ReadFileBytes(log), expected);
    // While one holds it, no one else gets it.
    ASSERT_EQ(LockJournalFolder(folder), 0);
    const int other = open(Path("state/tolvanex/.lock").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    UnlockJournalFolder(folder);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    struct stat st {};
    ASSERT_EQ(stat(Path("state/tolvanex/.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A refresh sees an append, a replacement, a new journal and a removal, and nothing else.
TEST_F(JournalStore, ARefreshSeesEveryChangeOfTheOthers) {
    JournalFolder folder = Open();
    JournalChild& child = Start("first records", " and more");
    std::vector<FoundJournal> others;
    FindJournals(folder, "", others);
    ASSERT_EQ(others.size(), 1u);
    ASSERT_TRUE(others[0].live);
    EXPECT_FALSE(RefreshJournals(folder, "", others));

    struct Step {
        char order;
        std::vector<std::string> records;  // of the journals afterwards, oldest first
    };
    const Step steps[] = {
        {'a', {"first records and more"}},
        {'r', {" and more"}},
        {'n', {" and more", " and more"}},
        {'d', {" and more"}},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(Order(child, step.order)) << step.order;
        EXPECT_TRUE(RefreshJournals(folder, "", others)) << step.order;
        ASSERT_EQ(others.size(), step.records.size()) << step.order;
        for (std::size_t i = 0; i < others.size(); ++i) {
            EXPECT_EQ(Records(others[i]), step.records[i]) << step.order;
            EXPECT_TRUE(others[i].live) << step.order;
        }
        EXPECT_FALSE(RefreshJournals(folder, "", others)) << step.order;
    }
    // A journal whose run ended since is read, but not taken mid-run.
    EndChild(child);
    JournalChild& late = Start("late run");
    EndChild(late);
    EXPECT_TRUE(RefreshJournals(folder, "", others));
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(Records(others[1]), "late run");
    EXPECT_TRUE(others[1].ended && !others[1].taken && !others[1].live);
    for (FoundJournal& f : others) ReleaseFoundJournal(f);
}

// The folders above the journal folder: others' writes only with the sticky bit, links only
// root's, and an unsafe folder still open for reading.
TEST_F(JournalStore, ThePathToTheFolderIsChecked) {
    struct Case {
        std::string state;  // XDG_STATE_HOME, below the test's folder
        mode_t parentMode;  // of "p", the folder above it
        bool usable;
        std::string why;
    };
    const Case cases[] = {
        {"p/state", 0700, true, ""},
        {"p/state", 0777, false, Path("p") + ": others may write to it"},
        {"p/state", 01777, true, ""},
        {"p/state", 0770, false, Path("p") + ": others may write to it"},
    };
    for (const Case& c : cases) {
        mkdir(Path("p").c_str(), 0700);
        chmod(Path("p").c_str(), c.parentMode);
        setenv("XDG_STATE_HOME", Path(c.state).c_str(), 1);
        JournalFolder folder;
        std::string why;
        EXPECT_EQ(OpenJournalFolder(folder, why), c.usable) << c.parentMode;
        EXPECT_EQ(why, c.why) << c.parentMode;
        EXPECT_EQ(folder.readOnly, !c.usable);
        // A refused path gets nothing created.
        struct stat st {};
        EXPECT_EQ(stat(Path(c.state + "/tolvanex").c_str(), &st) == 0, c.usable) << c.parentMode;
        if (c.usable) {
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, geteuid());
        }
        if (folder.fd >= 0) close(folder.fd);
        RemoveTree(Path("p"));
    }

    // A link on the way is followed only when root owns it.
    mkdir(Path("real").c_str(), 0700);
    ASSERT_EQ(symlink(Path("real").c_str(), Path("link").c_str()), 0);
    setenv("XDG_STATE_HOME", Path("link").c_str(), 1);
    JournalFolder linked;
    std::string why;
    EXPECT_EQ(OpenJournalFolder(linked, why), geteuid() == 0) << why;
    if (geteuid() != 0) {
        EXPECT_EQ(why, Path("link") + ": a symbolic link that root does not own");
    }
    if (linked.fd >= 0) close(linked.fd);
}

// A folder that is a link is not kept a journal in, but its journals are read, and none is
// taken there.
TEST_F(JournalStore, AnUnsafeFolderIsOpenForReadingOnly) {
    {
        JournalFolder real = Open();
        JournalChild& ended = Start("ended elsewhere");
        EndChild(ended);
        close(real.fd);
    }
    ASSERT_EQ(rename(Path("state/tolvanex").c_str(), Path("elsewhere").c_str()), 0);
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("state/tolvanex").c_str()), 0);
    const std::vector<std::string> before = DirectoryNames(Path("elsewhere"));
    JournalFolder folder;
    std::string why;
    EXPECT_FALSE(OpenJournalFolder(folder, why));
    EXPECT_EQ(why, Path("state/tolvanex") + ": it is not a folder (a symbolic link)");
    ASSERT_GE(folder.fd, 0);
    EXPECT_TRUE(folder.readOnly);
    EXPECT_EQ(LockJournalFolder(folder), 0);
    std::vector<FoundJournal> found;
    FindJournals(folder, "", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Records(found[0]), "ended elsewhere");
    EXPECT_TRUE(found[0].ended && !found[0].taken);
    RemoveFoundJournal(folder, found[0]);
    JournalFile file;
    EXPECT_EQ(CreateJournal(folder, file, nullptr, 0, 1 << 20), EROFS);
    UnlockJournalFolder(folder);
    // Nothing was removed or created there, the start lock included.
    EXPECT_EQ(DirectoryNames(Path("elsewhere")), before);
    close(folder.fd);
}

// As root, another user's state folder is refused and nothing is made in it.
TEST_F(JournalStore, RootMakesNothingInAnotherUsersStateFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    mkdir(Path("bob").c_str(), 0700);
    ASSERT_EQ(chown(Path("bob").c_str(), 12345, 12345), 0);
    setenv("XDG_STATE_HOME", Path("bob").c_str(), 1);
    JournalFolder folder;
    std::string why;
    EXPECT_FALSE(OpenJournalFolder(folder, why));
    EXPECT_EQ(why, Path("bob") + ": it belongs to another user");
    EXPECT_TRUE(DirectoryNames(Path("bob")).empty());
    EXPECT_LT(folder.fd, 0);
    // A folder above owned by another user is refused as well.
    setenv("XDG_STATE_HOME", Path("bob/state").c_str(), 1);
    EXPECT_FALSE(OpenJournalFolder(folder, why));
    EXPECT_EQ(why, Path("bob") + ": it belongs to another user");
    EXPECT_TRUE(DirectoryNames(Path("bob")).empty());
}

// A stamp carries the file system's id, the same by descriptor and by path.
// Room written ahead counts only once a flush has made it durable; an append past the room
// on the disk goes into zeros written ahead without writing them again, and every byte past
// the records is a zero whichever way the room came.
TEST_F(JournalStore, RoomAheadCountsOnceDurable) {
    constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
    JournalFolder folder = Open();
    JournalFile j;
    const std::vector<std::uint8_t> head = Bytes("head"), part = Bytes(RandomBytes(700000, 9));
    ASSERT_EQ(CreateJournal(folder, j, head.data(), head.size(), 8 * kStep), 0);
    EXPECT_EQ(j.filled, kStep);
    ASSERT_EQ(ExtendJournalRoom(j), 0);  // more than half a step left: nothing yet
    EXPECT_EQ(j.zeroed, kStep);
    ASSERT_EQ(AppendJournal(j, part.data(), part.size()), 0);
    ASSERT_EQ(ExtendJournalRoom(j), 0);
    EXPECT_EQ(j.zeroed, 2 * kStep);
    EXPECT_EQ(j.filled, kStep);  // not flushed yet
    ASSERT_EQ(ExtendJournalRoom(j), 0);
    EXPECT_EQ(j.zeroed, 2 * kStep);
    // Past the room on the disk, into the zeros ahead: flushed by the append itself.
    ASSERT_EQ(AppendJournal(j, part.data(), part.size()), 0);
    EXPECT_EQ(j.filled, 2 * kStep);
    // Past every zero: the append writes its own.
    ASSERT_EQ(AppendJournal(j, part.data(), part.size()), 0);
    EXPECT_EQ(j.filled, 3 * kStep);
    EXPECT_EQ(j.zeroed, 3 * kStep);
    ASSERT_EQ(AppendJournal(j, part.data(), part.size()), 0);
    ASSERT_EQ(ExtendJournalRoom(j), 0);
    EXPECT_EQ(j.zeroed, 4 * kStep);
    ASSERT_EQ(FlushJournal(j), 0);
    JournalRoomDurable(j);
    EXPECT_EQ(j.filled, 4 * kStep);
    ASSERT_EQ(AppendJournal(j, part.data(), part.size()), 0);
    EXPECT_EQ(j.filled, 4 * kStep);
    const std::string name = j.name;
    LeaveJournal(j);
    const std::string bytes = ReadFileBytes(Path("state/tolvanex/" + name));
    const std::string parts(part.begin(), part.end());
    ASSERT_EQ(bytes.size(), 4 * kStep);
    EXPECT_EQ(bytes.substr(0, 4 + 5 * parts.size()), "head" + parts + parts + parts + parts + parts);
    EXPECT_EQ(bytes.find_first_not_of('\0', 4 + 5 * parts.size()), std::string::npos);
}

TEST_F(JournalStore, AStampNamesTheFileSystem) {
    WriteFileBytes(Path("f"), "bytes");
    FileStamp byPath, byFile;
    ASSERT_EQ(StampPath(Path("f"), byPath), 0);
    OpenFile file;
    file.fd = open(Path("f").c_str(), O_RDONLY);
    ASSERT_EQ(StampOpenFile(file, byFile), 0);
    close(file.fd);
    EXPECT_NE(byPath.volume, 0u);
    EXPECT_EQ(byPath.volume, byFile.volume);
    EXPECT_EQ(byPath.device, byFile.device);
    EXPECT_EQ(byPath.inode, byFile.inode);
    EXPECT_EQ(byPath.size, 5u);
}

}  // namespace
