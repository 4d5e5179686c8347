/*
 * Compares two looks at a file: the entry at its name decides whether it was replaced, the open
 * descriptor's length and change time whether it was edited.
 */
#include "files/file_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

void FillMark(const struct stat& st, FileMark& mark) {
    mark.size = static_cast<std::uint64_t>(st.st_size);
    mark.changeSeconds = st.st_ctim.tv_sec;
    mark.changeNanoseconds = st.st_ctim.tv_nsec;
}

}  // namespace

int MarkOpenFile(const OpenFile& file, FileMark& mark) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return errno;
    FillMark(st, mark);
    return 0;
}

FileChange FoundFileChange(const DirectorySearch& search, const std::string& name, const OpenFile& file,
                           const FileMark& mark) {
    struct stat named {};
    if (search.directoryFd < 0 ||
        ::fstatat(search.directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return FileChange::Replaced;
    struct stat open {};
    if (::fstat(file.fd, &open) != 0) return FileChange::Edited;
    // Tested before the mark: a rename over the name also moves the old file's change time, which
    // would then read as Edited.
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return FileChange::Replaced;
    FileMark now;
    FillMark(open, now);
    // An edit of equal length within the same second shows only in the nanoseconds.
    const bool same = now.size == mark.size && now.changeSeconds == mark.changeSeconds &&
                      now.changeNanoseconds == mark.changeNanoseconds;
    return same ? FileChange::None : FileChange::Edited;
}
