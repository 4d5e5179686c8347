// A match of a batch (pipeline/file_batch.h) and the work that worker threads do on the matches
// of a batch or group together, a phase at a time, before the main thread shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_change.h"
#include "files/files.h"
#include "files/identity.h"
#include "files/search.h"
#include "files/storage.h"
#include "ledger/ledger.h"

// A file this small is rewritten whole in memory with one write.
inline constexpr std::uint64_t kBatchFileBytes = std::uint64_t{256} << 10;
// Files larger than that, up to this size, are rewritten side by side, each on a worker
// thread through a buffer of its own; larger ones alone. A file's record holds a checksum of
// each of its sectors, so the bound keeps records, and what a recovery reads, small.
inline constexpr std::uint64_t kStreamFileBytes = std::uint64_t{32} << 20;

// What became of a match when it was prepared.
enum class Outcome {
    Ready,          // read and rewritten in memory: written with its group
    Alone,          // to RewriteOpenFile at its turn (too large, recorded, changed, no room)
    Again,          // to ProcessFile at its turn, opened anew by name: a file that an earlier
                    // match of the batch names too, or one replaced at its name meanwhile
    Skip,           // left as it is with a line (`skip`)
    Refused,        // left as it is with the ledger's line (`verdict`), still open and locked
    OpenFailed,     // the run ends at its turn with the report (`err`)
    ReserveFailed,  // as above
    ReadFailed,     // as above, after its announcing line
};

struct Item {
    const DirectorySearch* search = nullptr;  // of its file spec, holding its directory
    std::string name;                         // in that directory
    std::string path;                         // as shown: the directory part it was named with, and its name
    OpenFile file;
    Outcome outcome = Outcome::Alone;
    const char* skip = nullptr;
    bool lockRefused = false;  // skipped because its lock was held (perhaps by another name of it here)
    int err = 0;
    bool stamped = false;
    FileStamp stamp;
    FileMark mark;                 // as it was read (and once its space was reserved): see ItemUnchanged
    StorageFacts storage;          // once its space was reserved
    std::uint8_t* data = nullptr;  // in the batch arena (pipeline/buffers.h), `room` bytes
    std::size_t room = 0;
    std::size_t length = 0;
    // Its old sectors' checksums (one per 512-byte piece), for its record.
    std::vector<std::uint64_t> sums;
    bool groupFlush = false;  // made durable by one flush of its file system
    int flushErr = 0;
    FileStamp after;      // once written and durable
    bool closed = false;  // closed once durable (small ones), `closeErr` the close's failure
    int closeErr = 0;
    LedgerVerdict verdict = LedgerVerdict::Go;
    bool resultTagged = false;  // a small one's result tag, taken as it was rewritten in memory
    LedgerBytes resultTag{};
    // Files rewritten side by side, through a worker's buffer.
    bool streamed = false;
    bool started = false;     // its pass began (streamed: all are, unless a break came first)
    std::uint64_t done = 0;   // bytes rewritten from the start
    int failErr = 0;          // a read or write that failed: the run ends at its turn
    bool failedRead = false;  // (a failed write otherwise; failErr 0 there: a write stored nothing)
    bool failed = false;
};

enum class Phase { Prepare, Reserve, Check, Sum, Stream, Durable };

// True when the ready item's file is still as it was read: the same file at its name, its
// length and change time those of its mark. Otherwise the item is taken alone at its turn
// and read afresh there, as a file alone would be: Alone when its file was written to,
// Again (closed, to be opened anew by name) when another file, or none, took its name.
// Runs on any thread, for an item no other thread touches.
bool ItemUnchanged(Item& it);

// Runs `phase` over items [from, to) on this thread and on as many others as the process may
// use cores (none on one core), one item at a time each; Prepare reads small files into
// arena `arena` (BatchArena):
//   Prepare  opens, checks and locks each match and takes its stamp; a small one is read
//            into the shared memory and rewritten there, a larger one, or a small one that
//            finds that memory full, marked streamed. One the ledger refuses (WeighPass) is
//            Refused instead. Nothing on the disk changes.
//   Reserve  checks each item unchanged (ItemUnchanged), then reserves its file's space
//            (ReserveFailed on failure) and marks it anew, reserving having moved its time.
//   Check    checks each item unchanged (ItemUnchanged).
//   Sum      checksums the old sectors of each ready streamed item for its record, in the
//            vector of PieceCount(0, length) that the caller sized for it before (nothing
//            is allocated on a worker); one that changed length is made Alone.
//   Stream   checks each streamed item unchanged right before its pass, then rewrites it
//            on the disk through the thread's buffer, read to its end as it is when the
//            pass reaches it, and makes it durable; none is begun once a break is pending,
//            so the items begun are the first ones. A break that stops the file
//            (BreakStopsFile) stops each at a buffer's boundary. Encrypting more items
//            than threads, a thread takes up to kMaxChains of them at once and encrypts
//            them together (EncryptChains), each through its slice of the buffer, a
//            buffer's worth between looks at breaks. Small items among them are left alone.
//   Durable  waits until each small item written (`started`) is on the device (or flushes
//            it), an earlier failure of its file system's flush kept, then closes it
//            (`closed`, a failure in `closeErr`, reported at its turn).
// The run's settings and keys must be set up; items are touched by one thread at a time,
// and the main thread looks at them only once the call has returned. Memory that runs out
// on any of the threads ends the run, once every thread has stopped, with report 203 (the
// files as they are: no phase that allocates changes a file).
void RunPhase(Phase phase, std::vector<Item>& items, std::size_t from, std::size_t to, int arena = 0);

// RunPhase, started on the other threads only and returning at once, so that this thread can
// wait for a flush meanwhile; FinishPhaseAhead takes part in what is left and waits for the
// end (on one core all of it is done there). Until then this thread runs no other phase and
// touches none of the items [from, to), and `items` is neither resized nor moved. One phase is
// ahead at a time.
void StartPhaseAhead(Phase phase, std::vector<Item>& items, std::size_t from, std::size_t to, int arena);
void FinishPhaseAhead();
