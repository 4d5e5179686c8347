// The ledger's files in the state folder: finding and checking them, the secret made on
// first use, appending records and compacting. Bytes only; what the records mean is
// ledger/ledger.h's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/state_file.h"
#include "ledger/format.h"
#include "ledger/tag.h"

// The names in the state folder.
inline constexpr char kLedgerName[] = "ledger";
inline constexpr char kSecretName[] = "ledger.secret";
inline constexpr char kSecretNewName[] = "ledger.secret.new";
inline constexpr char kLedgerNewName[] = "ledger.new";

// The records a ledger keeps after a compaction, and the count past which it is compacted.
inline constexpr std::size_t kLedgerKeep = std::size_t{1} << 16;
inline constexpr std::size_t kLedgerCompactAt = kLedgerKeep + kLedgerKeep / 2;
// Past this count a run compacts the ledger as it appends; below it, only as the run ends,
// once the memory its files were rewritten in is given back (so that the compaction's
// memory never lies beside a large file's chunks).
inline constexpr std::size_t kLedgerHoldAt = 2 * kLedgerCompactAt;
// No ledger this program writes grows past this (one compacted at its bound, with room for
// runs appending at once); a larger file is not one, and is not read.
inline constexpr std::uint64_t kLedgerMaxBytes =
    4 * (kLedgerHeaderBytes + kLedgerCompactAt * kLedgerRecordBytes);

struct LedgerStore {
    int folderFd = -1;
    std::string folderPath;  // for messages
    int fd = -1;             // the ledger, open while the run may append
    StateFileInfo info;      // of the file `fd` is open on
};

enum class StoreOpen {
    Ready,      // the secret and the ledger's bytes read
    Missing,    // nothing to read (no folder, ledger or secret yet): the ledger knows nothing
    NoFolder,   // the state folder is not fit to use (`why`); nothing is read or written
    Untrusted,  // `why` says what is wrong; nothing is to be read or written
    Damaged,    // the ledger is damaged or no ledger (`why`); nothing is to be read or written
};

// Opens the state folder (created, with the ledger and its secret, only when `write`), locks
// the ledger (exclusively when `write`, else shared), checks the ledger and the secret
// (regular, this user's, the ledger not writable by others nor past kLedgerMaxBytes, the
// secret open to no one else and 32 bytes long), derives `keys` from the secret, reads the
// ledger's records into `entries` a piece at a time (ParseLedger's rules), and unlocks. When `write`, a missing secret is made (flushed, then named); a ledger that
// held records without it is cut to nothing then (`restarted` set), its records being
// unreadable for good. With Ready and `write`, store.fd stays open for AppendLedger.
StoreOpen OpenLedgerStore(LedgerStore& store, bool write, LedgerKeys& keys, std::vector<LedgerEntry>& entries,
                          bool& restarted, std::string& why);

// Appends `entries` (encoded under keys.recordSeed) at the end of the ledger's last whole
// record in one write, under the ledger's exclusive lock: a torn record a killed run left
// is cut off first, and a ledger that another run replaced meanwhile is opened afresh. Past
// kLedgerCompactAt records with `atEnd` (the run's last append, which may have no entries),
// past kLedgerHoldAt without, the ledger is compacted instead (CompactLedgerEntries to
// kLedgerKeep of what it holds and `entries`): written whole under "ledger.new", flushed,
// renamed over the ledger and the folder flushed. Returns 0, or the errno (`why` for a
// ledger found damaged or not this user's meanwhile: EINVAL).
int AppendLedger(LedgerStore& store, const LedgerKeys& keys, const std::vector<LedgerEntry>& entries,
                 bool atEnd, std::string& why);
