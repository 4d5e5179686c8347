// The run's one global record: everything the run knows, from start-up to the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/engine.h"
#include "cipher/types.h"
#include "files/files.h"

// The identity of a key file the run uses; such a file is never rewritten as data.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// The options that lead the arguments, written once by ParseOptions (app/options) before
// anything else runs; all off in the form without options.
struct RunOptions {
    // -q, --quiet: a run without questions that clears nothing and shows no title box.
    bool quiet = false;
    // --again: what the run's ledger would refuse is done once more.
    bool again = false;
    // --check: the named files are looked up, and nothing is written.
    bool check = false;
    // -n, --dry-run: the run as asked, its lines printed, and nothing written.
    bool dryRun = false;
    // -r, --recursive: a named folder is walked.
    bool recursive = false;
    // --key, --internal-key: the key files --check compares with (empty when not given).
    std::string checkKeyFile;
    std::string checkInternalKeyFile;
};

// Each field names who writes it and who reads it. Everything lives until the run ends.
struct RunSettings {
    // Written by StartRun (the default), the key file reader (keys/external_key_file) or the
    // dialogue's typed vector; read by ProcessFile, which starts every file from it.
    InitVector initVector{};
    // Written by the key file reader or the dialogue's typed key; read by the table
    // generation they start. Wiped at every end of the run.
    CipherKey key{};
    // Written once, by ObtainTables (then filled by the loader or the generation); read by
    // the data pass and the internal key file's saving. Absent until then.
    InternalKeys* tables = nullptr;
    // Written once, by PrepareRunTables, on the fast path only; read by the cipher engine,
    // to which PrepareRunTables hands it. Absent until then.
    PreparedTables* preparedTables = nullptr;
    // The external key file, open only while keys/external_key_file reads it.
    OpenFile keyFile;
    // The internal key file, open only while keys/internal_key_file loads it.
    OpenFile internalKeyFile;
    // Written by the command line (argument 1) or the dialogue; read by the key file reader
    // and the messages that name it.
    std::string keyFileName;
    // Written by the command line (argument 2, "NO" in any case made "NO") or the dialogue;
    // read by the loader, the saving and their messages.
    std::string internalKeyFileName;
    // Written by the command line (argument 3); read there for the direction.
    std::string directionArgument;
    // Written by the command line or the dialogue, in order (an empty entry matches
    // nothing); read by RunProgram, which hands them to ProcessFileSpecs.
    std::vector<std::string> fileSpecs;
    // The command's direction: written by the command line or the dialogue, never after; read
    // by the data pass, which starts each file's pass in it (state/file_in_hand.h), and by the
    // batches and the journal's records of whole passes.
    bool decrypting = false;
    // Written by StartRun (false) and ProcessFileSpecs/ProcessFile (true once any file or
    // named entry was opened); read by RunProgram for "No matching files found.".
    bool filesFound = false;

    // Written by RunProgram from the process's arguments after the options; read through
    // Argument().
    std::vector<std::string> arguments;  // argument i is arguments[i - 1]
    // Written by ParseOptions, once; read wherever an option changes the run.
    RunOptions options;
    // Written by RunProgram, once: more than three arguments run without questions, fewer
    // lead through the dialogue. Read wherever the two modes part.
    bool commandLineMode = false;
    // Written by ProtectKeyFile and ProtectKeyFileByName; read by the data pass, which never
    // rewrites these, and by the internal key file's saving, which never replaces them.
    std::vector<FileIdentity> keyFilesInUse;
    // Written by RunProgram (the fastest path this processor offers); read by the data pass.
    CipherPath cipherPath = CipherPath::Portable;
    // Written once by StartJournal (journal/runs), when the run keeps a journal, before any
    // pass: the seed of the run's sector checksums (SectorChecksumSeed of its salt). Read by
    // the journal's sector checksums (journal/sectors), on worker threads too.
    std::uint64_t sectorSeed = 0;
};

extern RunSettings g_run;

// The built-in default initialisation vector, byte 0 first: the vector of every run that
// loads an internal key file or declines a typed vector. Files encrypted with it depend on
// it: it never changes.
extern const unsigned char kDefaultInitVector[16];

// True when `vector` is the built-in default.
bool IsDefaultVector(const InitVector& vector);

// Argument i (from 1), or the empty text beyond the count.
const std::string& Argument(std::size_t i);

// Remembers an open key file so that no file specification can make it a data file.
void ProtectKeyFile(const OpenFile& file);

// The same for a key file the run names but may not have opened, looked up by name (links
// followed) without opening it; a name that names nothing yet protects nothing.
void ProtectKeyFileByName(const std::string& name);

// Obtains the 40960-byte table block once per run, a secret buffer (platform/secrets.h)
// locked in memory where the system allows; no memory ends the run with code 203.
InternalKeys& ObtainTables(std::uint32_t where);

// Lays out g_run.tables, which must be final, for the fast path's encryption once for the
// rest of the run, in a secret buffer locked in memory where the system allows, and hands it
// to the cipher engine (UsePreparedTables). Does nothing on the portable path, which reads
// the tables as they are, or before the tables exist. No memory ends the run with code 203.
void PrepareRunTables(std::uint32_t where);
