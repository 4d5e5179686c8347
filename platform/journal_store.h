// Storage of the run journal: its folder, the journal file of this run and those left by
// runs that ended before their end, and what the journal needs to know about data files.
// Bytes only; what the records mean is the run's business (run/journal.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

// The folder of the journals, open.
struct JournalFolder {
    int fd = -1;
    std::string path;
    bool readOnly = true;
    int lockFd = -1;
};

// One journal file, open for appending and locked exclusively while this process holds it.
struct JournalFile {
    int fd = -1;
    // The lock is held on a descriptor of its own that no flush ever uses: a flush still
    // running in the kernel keeps its descriptor's file open past the process's end, and a
    // lock on it would make a killed run look alive to the next one.
    int lockFd = -1;
    std::string name;            // within the folder
    std::uint64_t size = 0;      // the bytes appended
    std::uint64_t capacity = 0;  // the most it may hold before it is replaced
    std::uint64_t filled = 0;    // the bytes the file holds (zeros past `size`)
};

// A journal whose run has ended (its lock was free): read whole, and held locked (so that
// no other run takes it too) until it is removed or let go.
struct FoundJournal {
    int fd = -1;
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool taken = false;
    bool live = false;
    bool foreign = false;
    bool unreadable = false;
    std::string why;
};

// The identity and state of a data file as the journal keeps them.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t volume = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
};

// True when the environment switches the journal off for this run (TOLVANEX_JOURNAL=off).
bool JournalSwitchedOff();

// Opens the journal folder, "$XDG_STATE_HOME/tolvanex" (XDG_STATE_HOME only when absolute),
// else "~/.local/state/tolvanex" (the home from HOME when absolute, else from the user
// database), creating what is missing with mode 0700. A folder that is a symbolic link, is
// not owned by this user, or that others may write is refused. False with the reason in
// `why` when there is no usable folder.
bool OpenJournalFolder(JournalFolder& folder, std::string& why);

// Creates this run's journal under a name no other run can guess or take (mode 0600, not
// following links), locked exclusively, and only then gives it the name other runs look at,
// so that they never see it unlocked. It may grow to `capacity` bytes; its room is filled
// with zeros a step ahead of what is appended (the first step here, flushed), so that
// appending changes no metadata and most flushes of the journal are flushes of data alone.
// Returns 0 or the errno.
int CreateJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data, std::size_t size,
                  std::uint64_t capacity);
int LockJournalFolder(JournalFolder& folder);
void UnlockJournalFolder(JournalFolder& folder);
bool RefreshJournals(const JournalFolder& folder, const std::string& ownName, std::vector<FoundJournal>& others);

// Writes `size` bytes at the journal's end, within its capacity (EFBIG past it, nothing
// written). Returns 0 or the errno (ENOSPC for a write that stored less).
int AppendJournal(JournalFile& journal, const std::uint8_t* data, std::size_t size);

// Makes everything appended so far durable (fdatasync). Returns 0 or the errno.
int FlushJournal(JournalFile& journal);

// Flushes of the journal that may run in the background at once, each in a lane of its own.
inline constexpr int kJournalFlushLanes = 2;

// Starts making everything appended so far durable in the background, in `lane` (below
// kJournalFlushLanes, no flush running in it), on a thread of its own, and returns at once;
// where no thread can be had, EndJournalFlush flushes instead. Returns 0 or the errno of a
// start that failed.
int StartJournalFlush(JournalFile& journal, int lane);

// True when the flush StartJournalFlush started in `lane` has ended (or none is owed), so
// that EndJournalFlush returns at once; never waits. False also where no flush runs in the
// background (EndJournalFlush makes the flush then).
bool JournalFlushEnded(JournalFile& journal, int lane);

// Waits for the flush StartJournalFlush started in `lane` (the caller does so before it
// relies on the bytes). Returns 0 or the errno of the flush.
int EndJournalFlush(JournalFile& journal, int lane);

// Replaces the journal's whole content by `size` bytes at `data` (followed by zeros up to
// `capacity`), so that after a crash at any instant either the old or the new content is
// found: a new locked file is written and flushed, renamed over the old name, and the folder
// flushed. Returns 0 or the errno (the old journal is kept then).
int ReplaceJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                   std::size_t size, std::uint64_t capacity);

// Removes the journal and closes it. Returns 0 or the errno.
int RemoveJournal(const JournalFolder& folder, JournalFile& journal);

// Closes the journal and keeps it in place; its lock goes with the descriptor.
void LeaveJournal(JournalFile& journal);

// Reads every journal of a run that has ended, oldest first, skipping those that another
// live run holds, and removes leftovers of journals that were never named. Journals that
// cannot be read are skipped with a line on standard error.
void FindJournals(const JournalFolder& folder, const std::string& ownName, std::vector<FoundJournal>& found);

// Removes a stale journal (after its records were taken over) and closes it.
void RemoveFoundJournal(const JournalFolder& folder, FoundJournal& journal);

// Lets a stale journal go without removing it.
void ReleaseFoundJournal(FoundJournal& journal);

// The stamp of an open file (fstat). Returns 0 or the errno.
int StampOpenFile(const OpenFile& file, FileStamp& stamp);

// The stamp of the regular file at `path`, not following a link. Returns 0, ENOENT when
// there is no such regular file, or another errno.
int StampPath(const std::string& path, FileStamp& stamp);

// `path` made absolute against the working directory (unchanged when it is absolute or the
// working directory is unknown).
std::string AbsolutePath(const std::string& path);

// Writes "tolvanex: ", `text` and a line end on standard error (the run goes on).
void JournalWarning(const std::string& text);

// Fills `size` bytes with random bytes from the system. False when it cannot.
bool FillRandom(void* data, std::size_t size);
