// A folder tree walked for --recursive: each folder held open while its entries are looked
// at and opened relative to it, no symbolic link ever followed, no other file system
// entered, the entries of each folder in byte order of their names, each subfolder walked
// at its place among them. Only the deepest few folders are held open: going back up, a
// folder let go is opened again as the ".." of the one below, and taken only when it is
// still the folder that was left (its device and inode), so that a deep tree needs no more
// descriptors than a shallow one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// An entry of a folder: a regular file or a folder (nothing else is walked).
struct WalkEntry {
    std::string name;
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// One folder on the way down.
struct WalkLevel {
    int fd = -1;  // held while among the deepest kHeldWalkLevels, else -1
    dev_t device = 0;
    ino_t inode = 0;
    std::string prefix;  // the path shown for its entries, ending in "/"
    std::vector<WalkEntry> entries;
    std::size_t next = 0;
};

// The folders held open at most at once.
inline constexpr std::size_t kHeldWalkLevels = 8;

struct FolderWalk {
    std::vector<WalkLevel> levels;  // from the named folder down to the one walked now
    dev_t device = 0;               // the named folder's file system
    // A folder never entered (the program's state folder), when `skipSet`.
    bool skipSet = false;
    dev_t skipDevice = 0;
    ino_t skipInode = 0;
};

enum class WalkEvent {
    File,             // a regular file: `name` in the folder `directoryFd`, shown as `path`
    OtherFileSystem,  // a folder where another file system is mounted: not entered
    Skipped,          // the folder that `skip` names: not entered
    Unreadable,       // a folder that cannot be opened or listed (`err`): not entered
    Changed,          // a folder replaced between its listing and its opening: not entered
    Lost,             // a folder left for good while walked (moved or removed): the walk ends
};

struct WalkItem {
    WalkEvent event = WalkEvent::File;
    std::string name;
    std::string path;
    dev_t device = 0;  // the file's or the folder's
    ino_t inode = 0;
    int directoryFd = -1;    // File: the folder that holds it, valid until the next NextInWalk
    dev_t folderDevice = 0;  // File: that folder's identity
    ino_t folderInode = 0;
    int err = 0;
};

// Starts walking the open folder `fd` (taken over: closed by the walk), shown as `prefix`
// (ending in "/"), by listing it. Returns 0, the errno of a listing that failed, or -1 when
// `fd` is the folder that `skip` names (the walk is over then, `fd` closed).
int StartWalk(FolderWalk& walk, int fd, const std::string& prefix);

// The next entry of the walk, or false at its end (every folder let go). A folder that
// cannot be entered gives its event and the walk goes on after it; Lost ends it.
bool NextInWalk(FolderWalk& walk, WalkItem& item);

// Lets every folder of the walk go.
void EndWalk(FolderWalk& walk);
