#include "files/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/dry_open.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character that starts at `text[at]`: the bytes of a well-formed UTF-8
// sequence (no overlong forms, no surrogates, nothing past U+10FFFF), else 1.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 1 || left < length) return 1;
    if (byte(1) < low || byte(1) > high) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(byte(i))) return 1;
    return length;
}

EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Device;
}

// The kind a directory listing gives, Missing where it gives none (DT_UNKNOWN).
EntryKind KindOfEntry(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::Regular;
        case DT_LNK: return EntryKind::SymbolicLink;
        case DT_DIR: return EntryKind::Directory;
        case DT_FIFO: return EntryKind::Fifo;
        case DT_SOCK: return EntryKind::Socket;
        case DT_CHR:
        case DT_BLK: return EntryKind::Device;
        default: return EntryKind::Missing;
    }
}

int OpenDirectoryAs(const std::string& directory, int access) {
    int fd;
    do {
        fd = ::open(directory.c_str(), access | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Listing needs a readable directory; looking up one name only needs to pass through it, so
// a directory that may not be listed is still held for the name its spec may give exactly.
int OpenDirectory(const std::string& directory, bool forListing) {
    if (!forListing) return OpenDirectoryAs(directory, O_PATH);
    const int fd = OpenDirectoryAs(directory, O_RDONLY);
    return fd < 0 && errno == EACCES ? OpenDirectoryAs(directory, O_PATH) : fd;
}

// The regular files of the held directory whose names match, read through a descriptor of
// its own on the same directory (never by name again).
void ListMatches(DirectorySearch& search, std::string_view pattern, bool withFolders) {
    const int listFd = ::fcntl(search.directoryFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    struct stat directory {};
    if (::fstat(search.directoryFd, &directory) != 0) directory.st_dev = 0;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (!MatchesPattern(pattern, entryName)) continue;
        EntryKind kind = KindOfEntry(entry->d_type);
        ino_t inode = entry->d_ino;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(search.directoryFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = KindOf(st.st_mode);
            inode = st.st_ino;
        }
        const bool folder = withFolders && kind == EntryKind::Directory;
        if (kind == EntryKind::Regular || folder) {
            search.names.emplace_back(entryName);
            if (folder) search.folders.emplace_back(entryName);
        } else if (kind != EntryKind::Directory && kind != EntryKind::Missing) {
            search.passedOver.push_back(PassedOver{kind, directory.st_dev, inode});
        }
    }
    ::closedir(dir);
    std::sort(search.names.begin(), search.names.end());
    std::sort(search.folders.begin(), search.folders.end());
}

// Looks `name` up in the held directory without following a link, without listing it:
// sets search.namedKind, and takes a regular file as the one match. Returns 0, or the
// lookup's error with nothing set.
int LookUpName(DirectorySearch& search, const std::string& name) {
    if (name.empty()) {
        search.namedKind = EntryKind::Directory;  // "dir/" names the directory
        return 0;
    }
    struct stat st {};
    if (::fstatat(search.directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    search.namedKind = KindOf(st.st_mode);
    if (search.namedKind == EntryKind::Regular) search.names.push_back(name);
    return 0;
}

// True when a lookup that failed with `err` shows that the directory has no entry of the
// name, or may not be searched (then no entry in it could be opened either).
bool NamesNothing(int err) { return err == ENOENT || err == ENAMETOOLONG || err == EACCES; }

// The directory part of a file spec, to open ("." when it has no "/"), and its name part.
std::string DirectoryOf(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : spec.substr(0, slash);
}

std::string NamePartOf(const std::string& spec) {
    const auto slash = spec.rfind('/');
    return slash == std::string::npos ? spec : spec.substr(slash + 1);
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    // Both texts are walked a character at a time, so a "*" never ends inside one.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        const std::size_t nameChar = CharacterLength(name, n);
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += nameChar;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
            continue;
        }
        const std::size_t patternChar = p < pattern.size() ? CharacterLength(pattern, p) : 0;
        if (patternChar == nameChar && pattern.substr(p, patternChar) == name.substr(n, nameChar)) {
            p += patternChar;
            n += nameChar;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starN += CharacterLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool StartSearch(DirectorySearch& search, const std::string& spec, std::string& name, bool withFolders) {
    EndSearch(search);
    search.names.clear();
    search.passedOver.clear();
    search.folders.clear();
    search.next = 0;
    search.namedKind = EntryKind::Missing;
    search.directory = DirectoryOf(spec);
    const std::string pattern = NamePartOf(spec);

    const bool wildcards = HasWildcards(pattern);
    search.directoryFd = OpenDirectory(search.directory, wildcards);
    if (search.directoryFd >= 0) {
        // An entry of exactly that name is the name itself, its "*" and "?" too, so that
        // names a shell or find hands over never stand for others. Asked of the held
        // directory, as the listing is.
        const int err = LookUpName(search, pattern);
        if (wildcards && NamesNothing(err)) ListMatches(search, pattern, withFolders);
    }
    return ContinueSearch(search, name);
}

bool SharesDirectory(const DirectorySearch& search, const std::string& spec) {
    if (search.directoryFd < 0) return false;
    const std::string part = NamePartOf(spec);
    return !part.empty() && !HasWildcards(part) && DirectoryOf(spec) == search.directory;
}

bool SearchNameToo(DirectorySearch& search, const std::string& spec, std::string& name) {
    // The earlier matches were all taken (their names are the callers' now).
    search.names.clear();
    search.next = 0;
    search.namedKind = EntryKind::Missing;
    search.passedOver.clear();
    // A failing lookup gives no match, as in StartSearch.
    if (LookUpName(search, NamePartOf(spec)) != 0 || search.names.empty()) return false;
    name = search.names[search.next++];
    return true;
}

bool ContinueSearch(DirectorySearch& search, std::string& name) {
    if (search.next >= search.names.size()) {
        EndSearch(search);
        return false;
    }
    name = search.names[search.next++];
    return true;
}

int OpenFoundFile(const DirectorySearch& search, const std::string& name, OpenFile& file) {
    if (search.directoryFd < 0) return EBADF;
    return OpenDataFileAt(search.directoryFd, name, file);
}

int OpenFoundFileReadOnly(const DirectorySearch& search, const std::string& name, OpenFile& file) {
    if (search.directoryFd < 0) return EBADF;
    return OpenDataFileReadOnlyAt(search.directoryFd, name, file);
}

bool IsFoundFolder(const DirectorySearch& search, const std::string& name) {
    return std::binary_search(search.folders.begin(), search.folders.end(), name);
}

int OpenFolderAt(int directoryFd, const char* name) {
    int fd;
    do {
        fd = ::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

int OpenFoundFolder(const DirectorySearch& search, const std::string& name) {
    if (search.directoryFd < 0) return -EBADF;
    return OpenFolderAt(search.directoryFd, name.c_str());
}

int OpenNamedFolder(const std::string& spec) {
    const auto slash = spec.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : spec.substr(0, slash);
    const std::string name = slash == std::string::npos ? spec : spec.substr(slash + 1);
    const int parent = OpenDirectoryAs(directory, O_PATH);
    if (parent < 0) return -errno;
    const int fd = OpenFolderAt(parent, name.empty() ? "." : name.c_str());
    ::close(parent);
    return fd;
}

int HoldSearchFolder(DirectorySearch& search, int folderFd) {
    EndSearch(search);
    search.names.clear();
    search.folders.clear();
    search.next = 0;
    search.namedKind = EntryKind::Missing;
    search.directoryFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    return search.directoryFd < 0 ? errno : 0;
}

int OpenFoundFileToRead(const DirectorySearch& search, const std::string& name, OpenFile& file) {
    if (search.directoryFd < 0) return EBADF;
    return OpenFileToReadAt(search.directoryFd, name, file);
}

void EndSearch(DirectorySearch& search) {
    if (search.directoryFd >= 0) ::close(search.directoryFd);
    search.directoryFd = -1;
}

void TakeMoreMatches(DirectorySearch& search, std::size_t count, std::vector<std::string>& names) {
    while (count > 0 && search.next < search.names.size()) {
        names.push_back(search.names[search.next++]);
        --count;
    }
}
