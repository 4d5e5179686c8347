// The ledger: what the program did, so that a later run does not encrypt a file twice nor
// decrypt one with other keys. After each whole pass the run records a keyed fingerprint of
// the file's result (ledger/tag.h: its length and its first and last 4 KiB) with the
// direction and a digest of the keys; no names, no paths, no content. Before a file's first
// byte changes, its fingerprint is looked up: a file the ledger knows as what an encryption
// made is not encrypted again, one an encryption with other keys made is not decrypted, one
// a decryption made is not decrypted again. A file the ledger does not know is rewritten as
// it always was. Within a run only what earlier runs recorded counts, so that a file a run
// meets twice gets both passes.
//
// It lives in the state folder of the run journal (journal/store.h): "ledger" (records
// appended, ledger/format.h; compacted when it grows past a bound) and "ledger.secret" (32
// random bytes, mode 0600, made on first use and never shown). The ledger is locked (flock)
// while a run reads it, appends to it, compacts it or makes the secret. A ledger or secret that is
// damaged, not this user's, open to others' writes (the secret: to any access by others) is
// never trusted: the run says so once on standard error and goes on as if the ledger knew
// nothing. TOLVANEX_LEDGER=off switches it off (nothing read, nothing written).
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"
#include "ledger/format.h"

// How the run uses the ledger.
enum class LedgerUse {
    Run,     // looks up and records (created where missing)
    DryRun,  // looks up only: nothing is created or written
    Check,   // looks up only, for --check: nothing is created or written
};

// Sets the ledger up for the run; `use` Run and DryRun need the run's keys final (the
// digest of g_run.tables and g_run.initVector), Check only when `withKeys`. Every failure
// leaves the ledger off for the run (said once on standard error where it is not merely
// missing).
void StartLedger(LedgerUse use, bool withKeys = true);

// True while the ledger can be looked up (it may know nothing).
bool LedgerOn();

// Files shorter than this are neither looked up nor recorded: so few bytes could as well be
// what another file held (an empty file is the same encrypted and decrypted).
inline constexpr std::uint64_t kLedgerMinBytes = 16;

// True when the ledger is on and covers a file of `length` bytes.
bool LedgerCovers(std::uint64_t length);

// The content tag of a content of `length` bytes held whole at `data` (LedgerContentTag).
// Safe on worker threads once StartLedger has returned. Meaningless while the ledger is off.
LedgerBytes LedgerTagOfData(const std::uint8_t* data, std::size_t length);

// The content tag of the open file of `length` bytes, its ends read (8 KiB at most). False
// when they cannot be read whole (the file is then not looked up or recorded), or when the
// ledger does not cover it (LedgerCovers). Safe on worker threads.
bool LedgerTagOfFile(OpenFile& file, std::uint64_t length, LedgerBytes& tag);

// What the ledger says of a pass in the direction `decrypting` over a file whose content has
// the tag `tag`.
enum class LedgerVerdict {
    Go,         // not known in a way that stops the pass (or --again)
    Encrypted,  // encrypting what an encryption made
    OtherKeys,  // decrypting what an encryption with other keys made
    Decrypted,  // decrypting what a decryption made
};
// Only records of earlier runs count; --again makes every verdict Go. Safe on worker
// threads.
LedgerVerdict LedgerVerdictOf(const LedgerBytes& tag, bool decrypting);

// The reason of a refusal as it follows the file's name ("holds what an encryption made;
// ..."): on standard error after the name, on the skip line after "it ".
const char* LedgerRefusalText(LedgerVerdict verdict);

// What --check says of a content.
enum class LedgerKnown { NotKnown, EncryptedThese, EncryptedOther, Encrypted, Decrypted };
LedgerKnown LedgerKnownAs(const LedgerBytes& tag);

// A whole pass in the direction `decrypting` left content with the tag `tag`, its data
// durable: recorded with the next LedgerWritePending (nothing while the run may not write).
void LedgerRecordPass(const LedgerBytes& tag, bool decrypting);

// Appends the recorded passes to the ledger in one write, under its lock (compacting it only
// when it has grown far past its bound: ledger/store.h, kLedgerHoldAt). A failure is said
// once on standard error and the ledger is written no more in this run. Cheap when nothing
// waits.
void LedgerWritePending();

// At the run's end, once the memory files were rewritten in is given back: LedgerWritePending,
// compacting the ledger when it has grown past its bound, and the ledger let go. Appends are not flushed: a
// crash may take the last records back (the files are then not known, as without a ledger),
// and what it tears is read past (ledger/format.h); a flush per run would cost more than
// the ledger's whole work on a large file.
void EndLedger();
