// The run journal's state, shared by the files that keep it (journal/journal.cpp: the
// passes; journal/write_out.cpp: the write-outs and their flushes; journal/runs.cpp: the
// journals of other runs, the run's start and end). Nothing outside the journal includes
// this, and this includes none of those files' headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cipher/types.h"
#include "journal/format.h"
#include "journal/pass_slots.h"
#include "journal/sectors.h"
#include "journal/store.h"
#include "keys/key_fingerprint.h"

// One chunk's old contents, as read.
struct JournalSlot {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    FeedbackRegister lastOld{};  // the chunk's last full old block
    std::uint64_t needs = 0;     // the write-out of the journal that holds its zone
};

// A zone of the pass in hand recorded but not known durable: the write-out it goes with.
struct JournalZoneOut {
    std::uint64_t end;
    std::uint64_t number;
};

// A flush of the data that, once done, makes everything up to `end` durable.
struct JournalFlushTarget {
    std::uint64_t number;
    std::uint64_t end;
    FeedbackRegister block;  // the feedback in force at `end`
    std::uint64_t tailSum;
    std::uint64_t digest;
};

struct Journal {
    JournalFolder folder;
    JournalFile file;
    KeyFingerprint keys;  // this run's (its sector checksum seed: g_run.sectorSeed)
    std::uint64_t generation = 1;
    JournalRecords run;  // this run's records, those taken over from interrupted runs among them
    // The journals of runs that ended, read at the start and taken over when a file they
    // cover is met: their names and records (by identity and by path).
    std::set<std::string> pendingNames;
    JournalRecords pending;
    std::unordered_map<std::string, FileStamp> pendingPaths;
    // Where the records taken over were made: a file is looked up by its path too.
    std::unordered_map<std::string, FileStamp> carriedPaths;
    // Records this run must not act on: of runs still going (refreshed from `others`), of
    // runs that ended since it began, and of interrupted runs it could not take over
    // (`cannotKeep` says why).
    std::vector<FoundJournal> others;
    JournalRecords held;
    JournalRecords heldLive;
    JournalRecords heldEnded;
    std::unordered_map<std::string, bool> heldPaths;  // path -> of a live run
    std::string cannotKeep;
    std::unordered_map<std::uint64_t, std::uint32_t> meetings;  // IdentityKey -> passes met
    std::unordered_set<std::uint64_t> seen;                     // IdentityKey of every file come to
    // The pass in hand.
    std::size_t current = ~std::size_t{0};
    JournalSlot slots[kJournalSlots];
    std::vector<JournalFlushTarget> targets;
    std::uint64_t flushesSeen = 0;
    std::uint64_t writtenEnd = 0;  // everything before it written (not yet known durable)
    FeedbackRegister writtenFeedback{};
    std::uint64_t writtenTailSum = 0;
    std::uint64_t writtenDigest = 0;         // of the whole sectors before writtenEnd
    FileStamp finishing;                     // the file whose pass ended, until it is closed
    std::uint8_t head[kJournalSector] = {};  // the rewritten bytes of the sector writtenEnd falls inside
    bool written = false;                    // something written since the committed offset
    std::uint64_t recordedEnd = 0;           // the end of the zones recorded for the pass in hand
    std::vector<JournalZoneOut> zoneOuts;    // its zones not known durable, in order
    std::uint64_t durableZoneEnd = 0;        // its zones up to here are durable
    // The write-outs (journal/write_out.h keeps them; the passes add to `waiting`).
    std::vector<std::uint8_t> waiting;  // records written with the next write-out
    std::uint64_t writeOuts = 0;        // write-outs, numbered from 1
    std::uint64_t durable = 0;          // the last write-out known on the disk
    std::uint64_t zerosBy = 0;          // the write-out whose flush makes the room ahead durable (0: none)
    // The write-out each lane's flush in the background makes durable (0: the lane is free).
    std::uint64_t flushing[kJournalFlushLanes] = {};
    std::size_t waitingFinished = 0;  // finished records in `waiting`
    // Flushes run in the background once a pass has more than a few MiB to go; until then
    // each is made at once.
    bool background = false;
    bool replaceNext = false;  // records were taken back: the next write-out replaces the file
    bool on = false;
    // A dry run: the journals of interrupted runs are read and their records met as this
    // run's, and nothing is written, taken or removed (`on` is true for the lookups alone).
    bool dry = false;
    bool removeAtEnd = false;
    // A journal that cannot be proved: no file is rewritten (standard error says which).
    bool blocked = false;
};

extern Journal g_journal;

// The room a journal file is made with (zeros, so that appending to it and flushing it
// changes no metadata): it is compacted into a new one when a write would pass it.
inline constexpr std::uint64_t kJournalCapacity = std::uint64_t{8} << 20;
