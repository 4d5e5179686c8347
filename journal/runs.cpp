// The journals of other runs: taken over at the start when their run has ended, watched
// while their run goes on, and the records this run must leave alone; the run's start and
// end.
#include <algorithm>
#include <cstring>
#include <set>

#include "console/console.h"
#include "console/run_end.h"
#include "journal/journal.h"
#include "journal/journal_state.h"
#include "journal/write_out.h"
#include "platform/place_codes.h"
#include "platform/random.h"
#include "state/settings.h"

namespace {

void NoteJournalMissing(const std::string& why) {
    JournalWarning("no run journal (" + why + "): if this run is interrupted, it cannot be finished later");
}

std::string JournalPath(const std::string& name) { return g_journal.folder.path + "/" + name; }

// Adds `set`'s records to the records this run must leave alone.
void Hold(JournalRecords& into, JournalRecords& set, bool live) {
    for (FileRecord& r : set.records) {
        g_journal.heldPaths[r.path] = live;
        PutRecord(into, std::move(r));
    }
}

// Blocks every rewrite: the journal `name` cannot prove the state of its files (Invariant 10).
void Block(const std::string& name, const std::string& why) {
    JournalWarning(JournalPath(name) + " " + why +
                   ": no file is rewritten while it is there. When every file it may cover is whole "
                   "(finished with the program and keys that wrote it, or restored from a copy), "
                   "move it out of the folder and run the command again");
    g_journal.blocked = true;
}

// Reads the journals of other runs into heldLive (runs still going) and heldEnded (runs
// that ended, this run could not take them over) afresh.
void RebuildLive() {
    g_journal.heldLive = JournalRecords{};
    g_journal.heldEnded = JournalRecords{};
    g_journal.heldPaths.clear();
    for (const FileRecord& r : g_journal.held.records) g_journal.heldPaths[r.path] = false;
    for (const FoundJournal& other : g_journal.others) {
        if (g_journal.pendingNames.count(other.name) != 0) continue;  // this run's to take when needed
        if (other.unreadable) {
            Block(other.name, "cannot be read (" + other.why + ")");
            continue;
        }
        JournalRecords set;
        std::uint64_t number = 0, generation = 0;
        std::string why;
        const ReplayResult result = ReplayJournal(other.bytes, false, set, number, generation, why);
        if (result == ReplayResult::Foreign)
            Block(other.name, "was written by another version of the program");
        Hold(other.live ? g_journal.heldLive : g_journal.heldEnded, set, other.live);
    }
}

// The records a found journal holds, judged when its run has ended. False when it cannot
// be proved (the run is blocked then).
bool ReadFound(FoundJournal& found, JournalRecords& set) {
    if (found.unreadable) {
        Block(found.name, "cannot be read (" + found.why + ")");
        return false;
    }
    std::uint64_t number = 0, generation = 0;
    std::string why;
    switch (ReplayJournal(found.bytes, true, set, number, generation, why)) {
        case ReplayResult::Whole:
        case ReplayResult::Empty: break;
        case ReplayResult::Foreign:
            Block(found.name, "was written by another version of the program");
            return false;
        case ReplayResult::Damaged: Block(found.name, "is damaged (" + why + ")"); return false;
    }
    g_journal.generation = std::max(g_journal.generation, generation + 1);
    g_journal.writeOuts = std::max(g_journal.writeOuts, number);
    return true;
}

// Lets every found journal go without removing it.
void ReleaseAll(std::vector<FoundJournal>& found) {
    for (FoundJournal& f : found) ReleaseFoundJournal(f);
}

// Reads the journals of runs that have ended: their records wait (`keep`) until this run
// meets a file one of them covers, or, where this run keeps no journal, are held.
void SortFound(std::vector<FoundJournal>& found, bool keep) {
    for (FoundJournal& f : found) {
        JournalRecords set;
        if (!ReadFound(f, set)) continue;
        if (!keep) {
            Hold(g_journal.held, set, false);
            continue;
        }
        if (set.records.empty()) continue;  // nothing to take over: removed at the start
        g_journal.pendingNames.insert(f.name);
        for (FileRecord& r : set.records) {
            g_journal.pendingPaths[r.path] = r.stamp;
            PutRecord(g_journal.pending, std::move(r));
        }
    }
}

// True when a journal this run has not taken over yet may hold a record of the file.
bool Pending(const FileStamp& stamp, const std::string& path) {
    return FindRecord(g_journal.pending, stamp) != nullptr || g_journal.pendingPaths.count(path) != 0;
}

// Takes over the journals of runs that have ended that this run read at its start, now that
// it meets a file one of them may cover: their records become this run's (on the disk in its
// journal, Invariant 6, before those journals go). A journal another run took meanwhile is
// not this run's: its records are held (that run's journal holds them, or it ended).
void TakeOverPending() {
    if (g_journal.pendingNames.empty()) return;
    if (g_journal.dry) {
        // Met as this run's, in memory only; their journals stay as they are, and their
        // names keep them out of the records held for other runs (RebuildLive).
        for (FileRecord& r : g_journal.pending.records) {
            r.carried = true;
            g_journal.carriedPaths[r.path] = r.stamp;
            PutRecord(g_journal.run, std::move(r));
        }
        g_journal.pending = JournalRecords{};
        g_journal.pendingPaths.clear();
        return;
    }
    // Invariant 5: journals are taken over under the folder's lock.
    LockJournalFolder(g_journal.folder);
    std::vector<FoundJournal> found;
    FindJournals(g_journal.folder, g_journal.file.name, found);
    std::vector<FoundJournal> taken;
    for (FoundJournal& f : found) {
        if (f.taken && g_journal.pendingNames.count(f.name) != 0 && !f.live && !f.foreign)
            taken.push_back(std::move(f));
        else if (f.taken)
            ReleaseFoundJournal(f);
    }
    std::set<std::string> gone = g_journal.pendingNames;
    for (FoundJournal& f : taken) {
        gone.erase(f.name);
        JournalRecords set;
        if (!ReadFound(f, set)) continue;  // blocked: damaged since
        for (FileRecord& r : set.records) {
            r.carried = true;
            g_journal.carriedPaths[r.path] = r.stamp;
            EncodeRecord(g_journal.waiting, r);
            PutRecord(g_journal.run, std::move(r));
        }
    }
    if (!gone.empty()) {
        // Taken over by another run since this one read them: what they said is not this run's
        // to act on.
        for (FileRecord& r : g_journal.pending.records) PutRecord(g_journal.heldEnded, FileRecord(r));
        for (const auto& [path, stamp] : g_journal.pendingPaths) g_journal.heldPaths.emplace(path, false);
    }
    g_journal.pending = JournalRecords{};
    g_journal.pendingPaths.clear();
    g_journal.pendingNames.clear();
    if (g_journal.blocked) {
        ReleaseAll(taken);
    } else {
        // Invariant 6: the records taken over are on the disk before their journals go.
        WriteAndFlush();
        for (FoundJournal& f : taken) RemoveFoundJournal(g_journal.folder, f);
    }
    UnlockJournalFolder(g_journal.folder);
}

// The carried record made at `path`, or null.
FileRecord* CarriedAt(const std::string& path) {
    const auto it = g_journal.carriedPaths.find(path);
    if (it == g_journal.carriedPaths.end()) return nullptr;
    FileRecord* r = FindRecord(g_journal.run, it->second);
    return r != nullptr && r->carried && r->path == path ? r : nullptr;
}

}  // namespace

void StartJournal() {
    if (JournalSwitchedOff()) return;
    const bool dry = g_run.options.dryRun;
    g_journal.dry = dry;
    std::string why;
    const bool canKeep = OpenJournalFolder(g_journal.folder, why, !dry);
    if (g_journal.folder.fd < 0) {
        // A dry run where no folder is yet: a real run would make it, and it holds nothing.
        if (dry && why.empty()) {
            g_journal.on = true;
            return;
        }
        NoteJournalMissing(why);
        return;
    }
    // Invariant 5: one run at a time looks at the folder and takes journals over, so that none
    // takes another's for a leftover or two take the same.
    const bool locked = canKeep && LockJournalFolder(g_journal.folder) == 0;
    std::vector<FoundJournal> found;
    FindJournals(g_journal.folder, std::string(), found);
    bool keep = canKeep && locked;
    FingerprintSalt salt;
    if (keep && !FillRandom(salt.data(), salt.size())) {
        why = "no random numbers for the key fingerprint";
        keep = false;
    }
    // Journals whose run has ended are this run's to take over; the others are watched.
    std::vector<FoundJournal> taken;
    for (FoundJournal& f : found) {
        // A dry run takes none: those whose lock is free are read as ended instead.
        if ((f.taken || (dry && canKeep && f.ended)) && !f.live && !f.foreign)
            taken.push_back(std::move(f));
        else
            g_journal.others.push_back(std::move(f));
    }
    SortFound(taken, keep);
    RebuildLive();
    if (g_journal.blocked) {
        ReleaseAll(taken);
        if (locked) UnlockJournalFolder(g_journal.folder);
        return;
    }
    // Taken over only when a file they cover is met: until then they stay where every run
    // can find them, and a run that meets none of their files leaves them as they are.
    for (FoundJournal& f : taken) {
        if (keep && !dry && g_journal.pendingNames.count(f.name) == 0) {
            RemoveFoundJournal(g_journal.folder, f);  // a run that ended before it recorded anything
            continue;
        }
        ReleaseFoundJournal(f);
        if (keep) g_journal.others.push_back(std::move(f));
    }
    if (keep) {
        g_journal.keys = FingerprintKeys(salt, *g_run.tables, g_run.initVector);
        g_run.sectorSeed = SectorChecksumSeed(salt, *g_run.tables, g_run.initVector);
        std::uint64_t capacity = 0;
        const std::vector<std::uint8_t> first = WholeJournal({}, false, capacity);
        if (const int err =
                dry ? 0
                    : CreateJournal(g_journal.folder, g_journal.file, first.data(), first.size(), capacity);
            err != 0) {
            why = g_journal.folder.path + ": " + std::strerror(err);
            keep = false;
            for (FileRecord& r : g_journal.pending.records) {
                g_journal.heldPaths[r.path] = false;
                PutRecord(g_journal.held, std::move(r));
            }
            g_journal.pending = JournalRecords{};
            g_journal.pendingPaths.clear();
            g_journal.pendingNames.clear();
        } else {
            g_journal.durable = g_journal.writeOuts;
        }
    }
    if (keep) {
        g_journal.on = true;
    } else {
        NoteJournalMissing(why);
        g_journal.cannotKeep = why;
    }
    if (locked) UnlockJournalFolder(g_journal.folder);
}

void EndJournal() {
    if (!g_journal.on) return;
    SettleJournal();
    // Invariant 7 (with RemoveJournalAtEnd): records this run did not deal with stay for the
    // next run that meets their files.
    const auto& records = g_journal.run.records;
    if (std::none_of(records.begin(), records.end(), [](const FileRecord& r) { return r.carried; })) {
        if (g_journal.dry) return;
        // The finished records still waiting go to the disk before "Done.": a run stopped
        // between "Done." and the journal's removal leaves records that prove its files
        // finished (the same command skips them; a file changed since is rewritten afresh).
        if (!g_journal.waiting.empty()) WriteAndFlush();
        g_journal.removeAtEnd = true;
        return;
    }
    // Where this run came to a file of an interrupted run and left it (locked, held, other
    // keys), the files it finished go with that record: the same command typed again, to
    // finish what is left, skips them instead of rewriting them once more.
    const bool metLeft = std::any_of(records.begin(), records.end(), [](const FileRecord& r) {
        return r.carried && g_journal.seen.count(IdentityKey(r.stamp)) != 0;
    });
    std::vector<FileRecord> kept;
    std::copy_if(records.begin(), records.end(), std::back_inserter(kept), [&](const FileRecord& r) {
        return r.carried || (metLeft && r.kind == RecordKind::Finished);
    });
    std::sort(kept.begin(), kept.end(),
              [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });
    // Invariant 4: the kept journal replaces the old one whole or not at all.
    std::uint64_t capacity = 0;
    const std::vector<std::uint8_t> all = WholeJournal(kept, true, capacity);
    if (!g_journal.dry) {
        if (const int err =
                ReplaceJournal(g_journal.folder, g_journal.file, all.data(), all.size(), capacity);
            err != 0)
            JournalFailed(place::kJournalWrite, err);
    }
    for (const FileRecord& r : kept) {
        if (r.kind == RecordKind::InProgress)
            ConsoleWriteLine("Keeping the record of " + r.path +
                             ", which an interrupted run left part rewritten.");
    }
    if (!g_journal.dry) LeaveJournal(g_journal.file);
    g_journal.on = false;
}

void RemoveJournalAtEnd() {
    // Invariant 7: called once "Done." reached the console; EndJournal asks for the removal
    // only when no record is left that this run did not deal with.
    if (!g_journal.removeAtEnd) return;
    g_journal.removeAtEnd = false;
    // The run is done: a journal that stays only makes the same command skip every file.
    if (const int err = RemoveJournal(g_journal.folder, g_journal.file); err != 0)
        JournalWarning(JournalPath(g_journal.file.name) + ": cannot be removed: " + std::strerror(err));
    g_journal.on = false;
}

void JournalRefreshOthers() {
    if (g_journal.folder.fd < 0 || g_journal.blocked) return;
    if (RefreshJournals(g_journal.folder, g_journal.file.name, g_journal.others)) RebuildLive();
}

const char* JournalHeldReason(const FileStamp& stamp, const std::string& path, std::string& advice) {
    // Invariant 10: while a journal cannot be proved, no file is rewritten.
    if (g_journal.blocked) {
        advice = "a run journal that may hold a record of it is damaged or cannot be read (see above)";
        return "a run journal that may hold a record of it cannot be read";
    }
    JournalRefreshOthers();
    if (g_journal.on && Pending(stamp, path)) {
        TakeOverPending();
        // What another run took over meanwhile is in its journal now.
        JournalRefreshOthers();
    }
    if (g_journal.blocked) return JournalHeldReason(stamp, path, advice);
    bool live = FindRecord(g_journal.heldLive, stamp) != nullptr;
    bool interrupted =
        FindRecord(g_journal.held, stamp) != nullptr || FindRecord(g_journal.heldEnded, stamp) != nullptr;
    if (const auto it = g_journal.heldPaths.find(path); it != g_journal.heldPaths.end()) {
        live = live || it->second;
        interrupted = interrupted || !it->second;
    }
    if (live) {
        advice =
            "another run that is still going holds a record of it and deals with it; run this command "
            "again only if that run ends before it has";
        return "another run that is still going holds a record of it";
    }
    if (interrupted && !g_journal.on) {
        advice = "an interrupted run left a record of it, and this run keeps no journal (" +
                 g_journal.cannotKeep + "); run this command again where the journal can be kept";
        return "an interrupted run left a record of it, and this run keeps no journal";
    }
    if (interrupted) {
        advice = "a run that ended since this one began left a record of it; run this command again";
        return "a run that ended since this one began left a record of it";
    }
    return nullptr;
}

bool JournalKnowsFile(const FileStamp& stamp, const std::string& name) {
    if (g_journal.blocked) return true;
    if (FindRecord(g_journal.run, stamp) != nullptr || FindRecord(g_journal.heldLive, stamp) != nullptr ||
        FindRecord(g_journal.held, stamp) != nullptr || FindRecord(g_journal.heldEnded, stamp) != nullptr ||
        FindRecord(g_journal.pending, stamp) != nullptr)
        return true;
    if (g_journal.carriedPaths.empty() && g_journal.heldPaths.empty() && g_journal.pendingPaths.empty())
        return false;
    const std::string path = AbsolutePath(name);
    return CarriedAt(path) != nullptr || g_journal.heldPaths.count(path) != 0 ||
           g_journal.pendingPaths.count(path) != 0;
}

FileRecord* FindFileRecord(const FileStamp& stamp, const std::string& path, bool& byPath) {
    byPath = false;
    if (!g_journal.on) return nullptr;
    if (FileRecord* r = FindRecord(g_journal.run, stamp)) return r;
    FileRecord* r = CarriedAt(path);
    byPath = r != nullptr;
    return r;
}

FileRecord* JournalAdoptRecord(FileRecord* record, const FileStamp& stamp) {
    FileRecord moved = *record;
    RemoveRecord(g_journal.run, moved.stamp);
    moved.stamp.volume = stamp.volume;
    moved.stamp.inode = stamp.inode;
    moved.stamp.device = stamp.device;
    g_journal.carriedPaths[moved.path] = moved.stamp;
    return &PutRecord(g_journal.run, std::move(moved));
}

void JournalBeforeLock(const OpenFile& file, const std::string& path) {
    if (!g_journal.on) return;
    FileStamp stamp;
    if (StampOpenFile(file, stamp) != 0) return;
    JournalSawFile(stamp);
    if (g_journal.pendingNames.empty() || !Pending(stamp, AbsolutePath(path))) return;
    TakeOverPending();
    JournalRefreshOthers();
}

void JournalSawFile(const FileStamp& stamp) {
    if (g_journal.on) g_journal.seen.insert(IdentityKey(stamp));
}
