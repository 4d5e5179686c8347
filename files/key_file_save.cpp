/*
 * Carries a key file save from the checks on its name to the renamed and flushed result.
 * BeginKeyFileSave settles the target and opens the temporary, the caller writes through
 * save.file, and then either CommitKeyFileSave or AbandonKeyFileSave ends the save. The fields of
 * KeyFileSave record what is still to be undone: fd is -1 once the descriptor is given up, and
 * temporary is empty once no such file is left to remove.
 */
#include "files/key_file_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files/flush.h"
#include "files/save_whole.h"

NameInfo LookAtName(const std::string& name) {
    NameInfo info;
    struct stat st {};
    if (name.empty()) {
        if (::fstat(STDIN_FILENO, &st) != 0) return info;
    } else if (::stat(name.c_str(), &st) != 0) {
        // Anything but a missing entry (a dangling link, no search access) is taken as there.
        struct stat entry {};
        // errno is tested before lstat can overwrite it; lstat then tells a dangling link, whose
        // own entry exists, from a name that is missing.
        info.exists = errno != ENOENT || ::lstat(name.c_str(), &entry) == 0;
        return info;
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.ownerMayWrite = (st.st_mode & S_IWUSR) != 0;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

int BeginKeyFileSave(const std::string& name, bool mayReplace, KeyFileSave& save) {
    // The reset closes and removes nothing, so an earlier save in the same struct must be
    // committed or abandoned first.
    save = KeyFileSave{};
    save.mayReplace = mayReplace;
    if (name.empty()) {
        save.file.fd = STDOUT_FILENO;
        save.file.standardStream = true;
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) return errno;
        save.file.device = st.st_dev;
        save.file.inode = st.st_ino;
        return 0;
    }
    if (name.back() == '/') return EISDIR;
    save.target = name;
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) == 0) {
        // Decided on the entry itself, before any link is followed, so even a dangling link counts
        // as an existing name.
        if (!mayReplace) return EEXIST;
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return EACCES;
        // A link keeps pointing where it did: the file it leads to is the one replaced.
        if (S_ISLNK(entry.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(name.c_str(), resolved) == nullptr) return errno;
            save.target = resolved;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    return CreateTemporaryBeside(save.target, save.file, save.temporary);
}

int CommitKeyFileSave(KeyFileSave& save) {
    if (save.file.standardStream) {
        const int err = FlushDescriptor(save.file.fd, FlushScope::Data);
        save.file.fd = -1;
        return err;
    }
    int err = FlushDescriptor(save.file.fd, FlushScope::Data);
    // Linux has released the descriptor even when close reports EINTR, so that is no failure and
    // close is not repeated; an earlier flush error takes precedence.
    if (::close(save.file.fd) != 0 && errno != EINTR && err == 0) err = errno;
    save.file.fd = -1;
    // Renamed only after flush and close succeeded, so that the target's name never leads to data
    // that failed to reach the disk.
    if (err == 0) err = PutTemporaryAt(save.temporary, save.target, save.mayReplace);
    if (err != 0) {
        AbandonKeyFileSave(save);
        return err;
    }
    // The temporary's name is gone now; clearing it keeps a later AbandonKeyFileSave from
    // unlinking anything. An error from the folder flush below therefore comes back with the new
    // file already in place.
    save.temporary.clear();
    return FlushFolderOf(save.target);
}

void AbandonKeyFileSave(KeyFileSave& save) {
    if (save.file.fd >= 0 && !save.file.standardStream) ::close(save.file.fd);
    save.file.fd = -1;
    if (!save.temporary.empty()) ::unlink(save.temporary.c_str());
    save.temporary.clear();
}
