// Storage of the run journal: its folder, the journal file of this run and those left by
// runs that ended before their end, and what the journal needs to know about data files.
// Bytes only; what the records mean is the run's business (journal/journal.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/identity.h"

// The folder of the journals, open.
struct JournalFolder {
    int fd = -1;
    std::string path;
    // The folder is there but not safe to keep a journal in (see OpenJournalFolder): its
    // journals may be read, and nothing in it is created, taken or removed.
    bool readOnly = true;
    // The start lock (LockJournalFolder) while it is held, else -1. Mutable as a lock is:
    // holding it changes nothing of the folder.
    mutable int lockFd = -1;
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
    std::uint64_t filled = 0;    // the bytes the file holds on the disk (zeros past `size`)
    std::uint64_t zeroed = 0;    // zeros written past `filled`, not yet known on the disk
};

// A journal of another run found in the folder (FindJournals, RefreshJournals).
struct FoundJournal {
    int fd = -1;                      // open for reading while >= 0
    std::string name;                 // within the folder
    std::vector<std::uint8_t> bytes;  // its whole content as read (zeros past the records)
    bool taken = false;       // its run has ended: held locked by this process until removed or released
    bool live = false;        // another running process holds its lock: read, never taken
    bool ended = false;       // its lock was free but it was not taken (a read-only folder, or
                              // found by RefreshJournals mid-run): read, never taken
    bool foreign = false;     // owned by another user: read if possible, never taken or removed
    bool unreadable = false;  // could not be read (bytes empty); `why` says why
    std::string why;
    // What RefreshJournals compares against.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fileSize = 0;    // the file's length when read
    std::uint64_t contentEnd = 0;  // just past the last non-zero byte read
    std::int64_t mtime = 0;        // nanoseconds, for the order
};

// True when the environment switches the journal off for this run (TOLVANEX_JOURNAL=off).
bool JournalSwitchedOff();

// Opens the journal folder, "$XDG_STATE_HOME/tolvanex" (XDG_STATE_HOME only when absolute),
// else "~/.local/state/tolvanex" (the home from HOME when absolute, else from the user
// database), creating what is missing with mode 0700 and checking each part it creates.
// The path is walked from the root one folder at a time (openat, not following links), and
// every folder above the journal folder must belong to this user or to root and must not be
// writable by others unless it has the sticky bit. A symbolic link on the way is followed
// only when root owns it (as /var -> /private/var); any other link is refused. The base
// (XDG_STATE_HOME or the home) must belong to this user: as root, another user's state
// folder is refused and nothing is created. The journal folder itself must not be a link,
// must belong to this user and must not be writable by others.
// True with `folder` open and readOnly false when it is fit to keep a journal in. False with
// the reason in `why` otherwise; then, when the folder exists at all and can be opened
// (following links this time), `folder.fd` is left open on it with readOnly true, so that
// the journals in it can still be read (FindJournals then takes, removes and creates nothing).
// Without `create` (a dry run) nothing is made and the folder is opened with readOnly true
// even when it is fit; a part of the path that is missing gives false with `why` empty and
// no folder open.
bool OpenJournalFolder(JournalFolder& folder, std::string& why, bool create = true);

// The journal folder's path as OpenJournalFolder finds it (nothing is opened or made), or
// the empty text when no home is known.
std::string JournalFolderPath();

// Takes the folder's start lock: an exclusive lock on the file ".lock" in it (created with
// mode 0600, never through a link), waiting for as long as another run holds it. A run holds
// it while it looks at the folder and takes journals over, so that runs starting at once look
// one after the other and none takes or removes a journal another is still making. Returns 0
// (also when this process holds it already, and in a read-only folder, where nothing is
// taken and no lock is needed) or the errno.
int LockJournalFolder(const JournalFolder& folder);

// Lets the start lock go (nothing when it is not held).
void UnlockJournalFolder(const JournalFolder& folder);

// Creates this run's journal with the `size` bytes at `data` (may be none) as its content,
// under a name no other run can guess or take (mode 0600, not following links), so that the
// name appears only once the content is whole, flushed and locked exclusively: another run
// never sees it torn or unlocked. The file is made unnamed (O_TMPFILE) and linked to its name
// when done; where the file system cannot make unnamed files, it is made as a ".new-" file,
// locked before anything is written to it (under the start lock, which this takes for the
// moment when the caller does not hold it) and renamed. It may grow to `capacity` bytes (at
// least `size`); its room is filled with zeros a step ahead of what is appended (the first
// step here), so that appending changes no metadata and most flushes of the journal are
// flushes of data alone. Returns 0 or the errno (nothing is left then; EROFS in a read-only
// folder).
int CreateJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                  std::size_t size, std::uint64_t capacity);

// Writes `size` bytes at the journal's end, within its capacity (EFBIG past it, nothing
// written). Where they pass the room on the disk, zeros are written (unless
// ExtendJournalRoom wrote them) and flushed first. Returns 0 or the errno (ENOSPC for a
// write that stored less).
int AppendJournal(JournalFile& journal, const std::uint8_t* data, std::size_t size);

// Room a step or so ahead, before it is needed: when less than half a step of zeros is left
// past what is appended, writes zeros up to the end of the step after the one it ends in
// (within the capacity), not flushed. The next flush of the journal that starts after this
// makes them durable; once one has ended, JournalRoomDurable counts them as room, and
// appends go into them with no flush of their own. Returns 0 or the errno (the room stays
// as it was).
int ExtendJournalRoom(JournalFile& journal);

// A flush of the journal that started after the last ExtendJournalRoom has ended: the
// zeros it wrote are on the disk.
void JournalRoomDurable(JournalFile& journal);

// The bytes a journal made (CreateJournal) or replaced (ReplaceJournal) with `size` bytes
// of content and room for `capacity` holds on the disk before it has its name: its content
// and the zeros after it.
std::uint64_t JournalFirstRoom(std::size_t size, std::uint64_t capacity);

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
// found: a new file is made unnamed as CreateJournal does (written, flushed and locked),
// linked to a temporary ".new-" name, renamed over the old name, and the folder flushed.
// Returns 0 or the errno (the old journal is kept then).
int ReplaceJournal(const JournalFolder& folder, JournalFile& journal, const std::uint8_t* data,
                   std::size_t size, std::uint64_t capacity);

// Removes the journal and closes it. Returns 0 or the errno.
int RemoveJournal(const JournalFolder& folder, JournalFile& journal);

// Closes the journal and keeps it in place; its lock goes with the descriptor.
void LeaveJournal(JournalFile& journal);

// Reads every journal of another run in the folder ("run-*.journal" but `ownName`), oldest
// first (by modification time): a journal whose lock is free is taken (held locked), one a
// running process holds is read as live, one of another user is read as foreign where its
// permissions allow; a link or other non-regular entry, and a journal that cannot be read,
// is reported unreadable with the reason. In a read-only folder nothing is taken: a journal
// whose lock is free is read as ended. Leftovers of journals that were never named (".new-"
// files whose lock is free) are removed only while the caller holds the start lock, and
// never in a read-only folder. Live and foreign journals stay open for RefreshJournals.
void FindJournals(const JournalFolder& folder, const std::string& ownName, std::vector<FoundJournal>& found);

// Brings `others` (the live, ended and foreign journals from FindJournals) up to date:
// journals that appeared since (a new run) are read and added, live if their lock is held,
// else ended (never taken mid-run); those removed are dropped; those replaced (another inode
// at the name) are read again, and so are those appended to (non-zero bytes at the end of
// what was read: a journal is prefilled with zeros, so appending does not change its length).
// Oldest first again afterwards. Returns true when any journal's bytes changed (or one went
// or came). Cost when nothing changed: one listing of the folder and one stat per journal,
// plus a read of 4 KiB at each journal's known end.
bool RefreshJournals(const JournalFolder& folder, const std::string& ownName,
                     std::vector<FoundJournal>& others);

// Removes a taken journal (after its records were taken over), when its name still holds
// the file that was read, and closes it. A journal not taken is only closed.
void RemoveFoundJournal(const JournalFolder& folder, FoundJournal& journal);

// Closes a found journal without removing it (a taken one's lock goes with it).
void ReleaseFoundJournal(FoundJournal& journal);

// Writes "tolvanex: " and `text` on standard error by WriteErrorLine (the run goes on).
void JournalWarning(const std::string& text);
