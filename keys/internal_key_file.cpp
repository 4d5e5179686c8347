/*
 * Moves the run's table set between memory and a file as one raw block of kTableBytes bytes.
 * Nothing in the block is checked, so a file counts as valid when that many bytes can be read from
 * it. A failed open or short read goes back to the caller, while a break ends the run. A save is
 * begun, written, protected and committed in that order, and a failure at any step leaves through
 * FailSave, which does not return.
 */
#include "keys/internal_key_file.h"

#include <algorithm>
#include <cerrno>

#include "console/console.h"
#include "console/run_end.h"
#include "files/key_file_save.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "state/settings.h"

namespace {

// True when `name` now names a key file that this run has read: replacing it would lose
// the key the run works with.
bool HoldsAKeyOfThisRun(const std::string& name) {
    // Compared by device and inode rather than by name, so that a hard link to the key file is
    // recognised too.
    const NameInfo at = LookAtName(name);
    if (!at.exists || !at.regular) return false;
    return std::any_of(g_run.keyFilesInUse.begin(), g_run.keyFilesInUse.end(), [&](const FileIdentity& id) {
        return id.device == at.device && id.inode == at.inode;
    });
}

[[noreturn]] void FailSave(KeyFileSave& save, int err, IoKind kind, std::uint32_t where,
                           const std::string& fileName) {
    // Comes first because both reports below end the run. It also gets a save that was never
    // begun, when SaveInternalKeys refuses the name at once.
    AbandonKeyFileSave(save);
    // An existing name that may not be replaced is refused like a file without access.
    if (err == EEXIST) ReportRunError(5, where, fileName, err);
    ReportSystemError(err, kind, where, fileName);
}

}  // namespace

LoadResult LoadInternalKeys(const std::string& fileName, int* openError) {
    OpenFile& file = g_run.internalKeyFile;
    if (const int err = OpenInternalKeyFile(fileName, file); err != 0) {
        if (openError != nullptr) *openError = err;
        return LoadResult::CannotOpen;
    }
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    if (file.standardStream) ConsoleFlush();  // standard input may wait for a person
    // Goes straight into the run's tables, so after CannotRead they may hold part of a file and
    // must not be used as keys.
    const long long got = ReadAt(file, tables.entries.data(), kTableBytes, kAtPosition);
    if (got == kReadBroken) EndRunByBreak();
    // Takes in both a read error and a file that is too short; bytes after the first kTableBytes
    // are not looked at.
    if (got != static_cast<long long>(kTableBytes)) {
        CloseFile(file);
        return LoadResult::CannotRead;
    }
    ProtectKeyFile(file);
    if (const int err = CloseFile(file); err != 0)
        ReportSystemError(err, IoKind::Other, place::kInternalKeyClose, fileName);
    return LoadResult::Loaded;
}

// Fills the same tables as LoadInternalKeys but through a file object of its own, leaving
// g_run.internalKeyFile alone, and gives the reason for a failure as an errno.
int ReadInternalKeysOnly(const std::string& fileName) {
    OpenFile file;
    if (const int err = OpenTextFile(fileName, file); err != 0) return err;
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    const long long got = ReadAt(file, tables.entries.data(), kTableBytes, 0);
    CloseFile(file);
    if (got == kReadBroken) EndRunByBreak();
    // A negative count is a negated errno. A short file has none, so it becomes EIO: 40959 bytes
    // give EIO, 40960 give 0.
    if (got < 0) return static_cast<int>(-got);
    return got == static_cast<long long>(kTableBytes) ? 0 : EIO;
}

void StopOnInvalidInternalKeyFile(const std::string& fileName) {
    NoteShortfall(fileName + ": not a valid internal key file (40960 bytes could not be read)");
    ConsoleWrite(fileName);
    ConsoleWriteLine(" is not a valid internal key file name.");
    StopRun(0);
}

void SaveInternalKeys(const std::string& fileName, SaveRule rule) {
    KeyFileSave save;
    // Stands before the dry-run branch, so that a dry run refuses this name as a real one does.
    if (rule == SaveRule::MayReplace && HoldsAKeyOfThisRun(fileName))
        FailSave(save, EEXIST, IoKind::Other, place::kInternalKeyCreate, fileName);
    if (g_run.options.dryRun) {
        // Said, not done: the name stays as it is.
        ConsoleWriteLine(
            fileName.empty()
                ? std::string("Dry run: the internal keys would be written to standard output.")
                : "Dry run: the internal key file " + fileName +
                      (rule == SaveRule::MayReplace ? " would be replaced." : " would be created."));
        return;
    }
    if (const int err = BeginKeyFileSave(fileName, rule == SaveRule::MayReplace, save); err != 0)
        FailSave(save, err, IoKind::Other, place::kInternalKeyCreate, fileName);
    int err = 0;
    const std::size_t put = WriteAt(save.file, g_run.tables->entries.data(), kTableBytes, kAtPosition, err);
    // A short write that set no error is reported as a full disk.
    if (put != kTableBytes)
        FailSave(save, err == 0 ? ENOSPC : err, IoKind::Write, place::kInternalKeyWrite, fileName);
    ProtectKeyFile(save.file);
    if (const int commitErr = CommitKeyFileSave(save); commitErr != 0)
        FailSave(save, commitErr, IoKind::Write, place::kInternalKeyFlush, fileName);
}

// Returns only when `name` is not empty and does not exist, so that a new file can be made there.
// Otherwise the run ends: with openError 0 or ENOENT the name counts as taken (EEXIST, code 5),
// while another error such as EACCES is reported as itself.
void RefuseTakenInternalKeyName(const std::string& name, int openError) {
    // The empty name is standard input, never a file to be made.
    if (!name.empty() && !LookAtName(name).exists) return;
    const int err = openError == 0 || openError == ENOENT ? EEXIST : openError;
    if (err == EEXIST) ReportRunError(5, place::kInternalKeyCreate, name, err);
    ReportSystemError(err, IoKind::Other, place::kInternalKeyCreate, name);
}
