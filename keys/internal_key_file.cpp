#include "keys/internal_key_file.h"

#include "platform/console.h"
#include "platform/errors.h"
#include "run/settings.h"

LoadResult LoadInternalKeys(const std::string& fileName) {
    OpenFile& file = g_run.internalKeyFile;
    if (OpenInternalKeyFile(fileName, file) != 0) return LoadResult::CannotOpen;
    InternalKeys& tables = ObtainTables(place::kInternalKeyMemory);
    const long long got = ReadAt(file, tables.entries.data(), kTableBytes, kAtPosition);
    if (got != static_cast<long long>(kTableBytes)) {
        CloseFile(file);
        return LoadResult::CannotRead;
    }
    ProtectKeyFile(file);
    if (const int err = CloseFile(file); err != 0)
        ReportSystemError(err, IoKind::Other, place::kInternalKeyClose, fileName);
    return LoadResult::Loaded;
}

void StopOnInvalidInternalKeyFile(const std::string& fileName) {
    NoteShortfall(fileName + ": not a valid internal key file (40960 bytes could not be read)");
    ConsoleWrite(fileName);
    ConsoleWriteLine(" is not a valid internal key file name.");
    StopRun(0);
}

void SaveInternalKeys(const std::string& fileName) {
    OpenFile& file = g_run.internalKeyFile;
    if (const int err = CreateKeyFile(fileName, file); err != 0)
        ReportSystemError(err, IoKind::Other, place::kInternalKeyCreate, fileName);
    int err = 0;
    const std::size_t put = WriteAt(file, g_run.tables->entries.data(), kTableBytes, kAtPosition, err);
    if (put != kTableBytes) {
        CloseFile(file);
        if (err == 0) ReportRunError(101, place::kInternalKeyWrite, fileName);
        ReportSystemError(err, IoKind::Write, place::kInternalKeyWrite, fileName);
    }
    ProtectKeyFile(file);
    if (const int closeErr = FlushAndClose(file); closeErr != 0)
        ReportSystemError(closeErr, IoKind::Write, place::kInternalKeyFlush, fileName);
}
