// Directory search: the one entry of a directory that a name names exactly, or else the
// regular files whose names match it as a pattern. The directory is opened once and held
// while its matches are opened, so that a directory swapped for a link meanwhile leads
// nowhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "files/files.h"

// What a name given exactly names, looked at without following a link.
enum class EntryKind { Missing, Regular, SymbolicLink, Directory, Device, Fifo, Socket };

// An entry whose name matched a pattern but that is no regular file (a link, a device, a
// FIFO or a socket), which the search passed over.
struct PassedOver {
    EntryKind kind = EntryKind::Missing;
    dev_t device = 0;  // of the directory it stands in
    ino_t inode = 0;   // of the entry itself (a link's own)
};

struct DirectorySearch {
    std::vector<std::string> names;  // the matches, in byte order
    // With folders (StartSearch): the matches among `names` that are folders, in byte order.
    std::vector<std::string> folders;
    std::size_t next = 0;
    int directoryFd = -1;                      // the directory, held until the search is exhausted
    std::string directory;                     // its name, as the file spec gave it
    EntryKind namedKind = EntryKind::Missing;  // what the name part names, if anything
    std::vector<PassedOver> passedOver;        // the pattern's matches that are not regular files
};

// True when `name` matches `pattern`: "*" any run of characters (also none), "?" any one
// character, every other character itself. A character is one UTF-8 sequence; a byte that
// does not begin a valid sequence is a character of its own. Case-sensitive; a leading dot
// is matched like any character.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// True when `pattern` holds "*" or "?".
bool HasWildcards(std::string_view pattern);

// Starts a search for `spec`: the part after its last "/" is the name part, the part before
// it the directory (the current directory when there is no "/"), which is opened and held.
// The name part is first looked up in the held directory as it stands, without following a
// link; when that names an entry of any kind, it is that entry alone, "*" and "?" taken
// as themselves, and search.namedKind tells what it is (an empty name part names the
// directory itself). Only a name part with wildcards that names no entry is a pattern,
// matched over the directory's listing. Only regular files are found, never directories,
// links, devices, FIFOs or sockets; the links, devices, FIFOs and sockets that the pattern
// matched are listed in search.passedOver (directories are not). A directory that cannot
// be opened gives no match, one that cannot be read no pattern match. A lookup that fails
// other than for a missing entry or a denied search permission (where no match could be
// opened anyway) gives no match either: never perhaps more than was meant. A search never
// fails. Returns true and the first name, or false.
// `withFolders`: a pattern also matches folders (never links to them), listed among the
// files and named in search.folders.
bool StartSearch(DirectorySearch& search, const std::string& spec, std::string& name,
                 bool withFolders = false);

// True when `name`, a match of the search, is a folder (a search with folders only).
bool IsFoundFolder(const DirectorySearch& search, const std::string& name);

// Opens the folder `name` in the directory `directoryFd` for reading its listing, never
// through a link. Returns the descriptor, or -errno.
int OpenFolderAt(int directoryFd, const char* name);

// Opens `name`, a folder the search found, for reading its listing, relative to the
// directory the search holds and never through a link. Returns the descriptor, or -errno.
int OpenFoundFolder(const DirectorySearch& search, const std::string& name);

// Opens the folder that `spec` names exactly (its name part, or for an empty name part its
// directory part) for reading its listing, without following a link in the name part.
// Returns the descriptor, or -errno.
int OpenNamedFolder(const std::string& spec);

// True when `spec` can go on the search with SearchNameToo: the search holds its directory,
// the directory part of `spec` is the same text as that of the name the search began with,
// and its name part is a name without wildcards.
bool SharesDirectory(const DirectorySearch& search, const std::string& spec);

// Looks up the name part of `spec` (SharesDirectory must hold, and every earlier match of
// the search must have been taken) in the directory the search holds, as StartSearch would
// look it up in the same directory opened afresh: sets search.namedKind and, when it is a
// regular file, makes it the search's one match left, so
// that the names of a shell-expanded list share one directory instead of opening it once
// each. Never lets the directory go (the search's earlier matches may still need it).
// Returns true and the name, or false.
bool SearchNameToo(DirectorySearch& search, const std::string& spec, std::string& name);

// The next match, or false when the search is exhausted (the directory is let go then).
bool ContinueSearch(DirectorySearch& search, std::string& name);

// Opens `name`, a match of the search, as OpenDataFile does, relative to the directory the
// search holds and never through a link. Only between a match and the next ContinueSearch.
int OpenFoundFile(const DirectorySearch& search, const std::string& name, OpenFile& file);

// OpenFoundFile for a dry run: as OpenDataFileReadOnlyAt (files/dry_open.h), for reading only.
int OpenFoundFileReadOnly(const DirectorySearch& search, const std::string& name, OpenFile& file);

// Makes `search` hold a descriptor of its own on the open folder `folderFd` (a folder a
// walk came to), with no matches listed: its files are named to OpenFoundFile one by one.
// Returns 0 or the errno (nothing held then).
int HoldSearchFolder(DirectorySearch& search, int folderFd);

// OpenFoundFile for reading only (OpenFileToReadAt): a read-only match is opened too.
int OpenFoundFileToRead(const DirectorySearch& search, const std::string& name, OpenFile& file);

// Lets the directory the search holds go, whether or not matches are left.
void EndSearch(DirectorySearch& search);

// Appends up to `count` further matches to `names` (as ContinueSearch would give them one
// by one) and keeps the directory held, so that they can be opened with OpenFoundFile.
void TakeMoreMatches(DirectorySearch& search, std::size_t count, std::vector<std::string>& names);
