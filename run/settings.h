// The run's one global record: everything the run knows, from start-up to the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/engine.h"
#include "cipher/types.h"
#include "platform/files.h"
#include "platform/search.h"

// The identity of a key file the run uses; such a file is never rewritten as data.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct RunSettings {
    InitVector initVector{};
    FeedbackRegister feedback{};
    CipherKey key{};
    CipherBlock inputBlock{};
    CipherBlock outputBlock{};
    InternalKeys* tables = nullptr;  // absent until loaded or generated; held until the end
    std::int64_t byteCount = 0;      // 64 bits, so that files past 2 GiB count correctly
    std::uint16_t blockLength = 0;
    OpenFile dataFile;
    OpenFile keyFile;
    OpenFile internalKeyFile;
    std::string keyFileName;
    std::string internalKeyFileName;
    std::string directoryPrefix;
    std::string directionArgument;
    std::string currentPath;
    std::string currentSpec;
    std::vector<std::string> fileSpecs;  // in order; an empty entry matches nothing
    bool decrypting = false;
    bool filesFound = false;
    DirectorySearch search;

    std::vector<std::string> arguments;        // argument i is arguments[i - 1]
    std::vector<FileIdentity> keyFilesInUse;   // never rewritten as data files
    CipherPath cipherPath = CipherPath::Portable;
};

extern RunSettings g_run;

// Argument i (from 1), or the empty text beyond the count.
const std::string& Argument(std::size_t i);

// Remembers an open key file so that no file specification can make it a data file.
void ProtectKeyFile(const OpenFile& file);

// The same for a key file the run names but may not have opened, looked up by name (links
// followed) without opening it; a name that names nothing yet protects nothing.
void ProtectKeyFileByName(const std::string& name);

// Obtains the 40960-byte table block once per run; no memory ends the run with code 203.
InternalKeys& ObtainTables(std::uint32_t where);
