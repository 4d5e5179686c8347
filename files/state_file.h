// Small files the program keeps for itself in its state folder (the ledger and its secret):
// opened by name within the open folder, never through a link, looked at, locked, read
// whole, cut, replaced. Each returns 0 or the errno unless it says otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a state file is, as its open descriptor shows it.
struct StateFileInfo {
    bool regular = false;
    bool ours = false;  // owned by the process's effective user
    unsigned mode = 0;  // the permission bits
    std::uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// How OpenStateFile opens.
enum class StateOpen {
    Read,         // an existing file, for reading
    ReadWrite,    // an existing file, for reading and writing
    CreateWrite,  // for reading and writing, created (mode 0600) when missing
};

// Opens `name` in the open folder `folderFd` as `how` says, never through a link and never
// waiting (a FIFO put there does not block the open). Sets `fd`.
int OpenStateFile(int folderFd, const std::string& name, StateOpen how, int& fd);

// Creates `name` in the folder, mode 0600, exclusively (EEXIST when anything stands there,
// a link included), for writing. Sets `fd`.
int CreateStateFile(int folderFd, const std::string& name, int& fd);

// Looks at the open file.
int InspectStateFile(int fd, StateFileInfo& info);

// True when `name` in the folder is (not following a link) the file `info` describes: a
// file replaced by a rename since it was opened is not.
bool StateFileStillNamed(int folderFd, const std::string& name, const StateFileInfo& info);

// Waits for a lock of the whole open file (flock), shared or exclusive; held until
// UnlockStateFile or the descriptor's close.
int LockStateFile(int fd, bool exclusive);
void UnlockStateFile(int fd);

// Reads the whole open file from its start into `bytes` (empty on failure).
int ReadStateFile(int fd, std::vector<std::uint8_t>& bytes);

// Reads up to `size` bytes at `offset` of the open file into `data`; sets `got` to the count
// (fewer only at its end).
int ReadStateFileAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset, std::size_t& got);

// Cuts (or extends with zeros) the open file to `size` bytes.
int CutStateFile(int fd, std::uint64_t size);

// Makes the open file's data durable (fdatasync).
int FlushStateFile(int fd);

// Closes the descriptor (nothing for a negative one) and sets it to -1.
void CloseStateFile(int& fd);

// Removes `name` from the folder; a missing one is no failure.
int RemoveStateFile(int folderFd, const std::string& name);
