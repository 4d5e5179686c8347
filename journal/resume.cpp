#include "journal/resume.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/engine.h"
#include "console/console.h"
#include "console/run_end.h"
#include "journal/sectors.h"
#include "keys/checksum64.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

namespace {

// ReadAt on the data file. The plan is made before breaks are deferred, so a break that
// cuts a read short ends the run here, as a console write would.
long long ReadData(FileInHand& hand, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const long long got = ReadAt(hand.file, data, size, offset);
    if (got == kReadBroken) EndRunByBreak();
    return got;
}

const char* PassName(bool decrypting) { return decrypting ? "decryption" : "encryption"; }

void SkipLine(const FileInHand& hand, const std::string& why) {
    ConsoleWrite("Skipping ");
    ConsoleWrite(hand.path);
    ConsoleWriteLine(": " + why + ".");
}

// Calls `visit(start, end, sum)` for each sector piece of the zones.
template <typename Visit>
void ForEachPiece(const std::vector<JournalZone>& zones, Visit visit) {
    for (const JournalZone& z : zones) {
        for (std::size_t i = 0; i < z.sums.size(); ++i) {
            std::uint64_t start, end;
            PieceBounds(z.offset, z.length, i, start, end);
            if (!visit(start, end, z.sums[i])) return;
        }
    }
}

// True when every sector of the hot zone still holds its old contents (`old`), or none does
// (every one rewritten already). A read that fails counts as not known.
bool EverySector(FileInHand& hand, const ResumePlan& plan, bool old) {
    std::uint8_t piece[kJournalSector];
    bool all = true;
    ForEachPiece(plan.zones, [&](std::uint64_t start, std::uint64_t end, std::uint64_t sum) {
        const std::size_t size = static_cast<std::size_t>(end - start);
        all = ReadData(hand, piece, size, start) == static_cast<long long>(size) &&
              (Checksum64(piece, size, plan.seed) == sum) == old;
        return all;
    });
    WipeMemory(piece, sizeof piece);
    return all;
}

// True when the rewritten piece before `committed` still checksums as recorded.
bool TailMatches(FileInHand& hand, std::uint64_t committed, std::uint64_t sum, std::uint64_t seed) {
    std::uint64_t start;
    TailPiece(committed, start);
    std::uint8_t piece[kJournalSector];
    const auto size = static_cast<std::size_t>(committed - start);
    const bool same = ReadData(hand, piece, size, start) == static_cast<long long>(size) &&
                      Checksum64(piece, size, seed) == sum;
    WipeMemory(piece, sizeof piece);
    return same;
}

// Finds the old contents of a sector piece from what it holds now: as it is (not rewritten
// yet), or its first blocks rewritten (all of them, or some when a write stopped inside
// it) and the rest old. Rewritten blocks give their old contents back through the cipher
// from the feedback in force at the piece. The one whose checksum is the recorded one is
// it. False when none is.
bool OldContents(const ResumePlan& plan, const std::uint8_t* now, std::size_t size, std::uint64_t sum,
                 const FeedbackRegister& feedback, std::uint8_t* old) {
    std::memcpy(old, now, size);
    if (Checksum64(old, size, plan.seed) == sum) return true;
    std::uint8_t undone[kJournalSector];
    std::memcpy(undone, now, size);
    FeedbackRegister chain = feedback;
    // Encrypting, a rewritten block is ciphertext, whose plaintext decryption gives back;
    // decrypting, it is plaintext, whose ciphertext encryption gives back.
    if (plan.decrypting)
        EncryptSpan(g_run.cipherPath, *g_run.tables, chain, undone, size);
    else
        DecryptSpan(g_run.cipherPath, *g_run.tables, chain, undone, size);
    bool found = false;
    for (std::size_t blocks = (size + kBlockSize - 1) / kBlockSize; blocks >= 1 && !found; --blocks) {
        const std::size_t split = std::min(size, blocks * kBlockSize);
        std::memcpy(old, undone, split);
        std::memcpy(old + split, now + split, size - split);
        found = Checksum64(old, size, plan.seed) == sum;
    }
    WipeMemory(undone, sizeof undone);
    WipeMemory(chain.data(), chain.size());
    return found;
}

// Rewrites one sector piece from its old contents, carrying `feedback` on.
bool RecoverPiece(const ResumePlan& plan, std::uint8_t* piece, std::size_t size, std::uint64_t sum,
                  FeedbackRegister& feedback) {
    std::uint8_t old[kJournalSector];
    const bool known = OldContents(plan, piece, size, sum, feedback, old);
    if (known) {
        std::memcpy(piece, old, size);
        if (plan.decrypting)
            DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, piece, size);
        else
            EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, piece, size);
    }
    WipeMemory(old, sizeof old);
    return known;
}

// Leaves the file as it is: its line, and the run falls short with `advice`.
void LeaveAlone(const FileInHand& hand, ResumePlan& plan, const char* why, const std::string& advice) {
    SkipLine(hand, why);
    NoteShortfall(hand.path + " is left as it is: " + advice);
    ForgetPlan(plan);
    plan.action = ResumeAction::Leave;
}

// True when the whole sectors before `committed` hold what the interrupted run wrote there
// (their digest is the recorded one).
bool CommittedMatches(FileInHand& hand, std::uint64_t committed, std::uint64_t digest, std::uint64_t seed) {
    const std::uint64_t whole = committed / kJournalSector * kJournalSector;
    std::vector<std::uint8_t> part(std::size_t{1} << 20);
    std::uint64_t sum = 0;
    bool read = true;
    for (std::uint64_t at = 0; at < whole && read;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), whole - at));
        read = ReadData(hand, part.data(), size, at) == static_cast<long long>(size);
        for (std::size_t i = 0; read && i < size; i += kJournalSector)
            sum += JournalSectorDigest(part.data() + i, (at + i) / kJournalSector, seed);
        at += size;
    }
    WipeMemory(part.data(), part.size());
    return read && sum == digest;
}

// True when every sector of the plan's hot zone holds its old contents or what the
// interrupted pass made of them (nothing is written).
bool ZoneExplained(FileInHand& hand, const ResumePlan& plan) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    FeedbackRegister feedback = plan.feedback;
    bool known = true;
    for (std::uint64_t offset = plan.committed; known && offset < plan.zoneEnd;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), plan.zoneEnd - offset));
        known = ReadData(hand, buffer.data(), size, offset) == static_cast<long long>(size) &&
                RecoverSpan(plan, buffer.data(), offset, size, feedback);
        offset += size;
    }
    WipeMemory(buffer.data(), buffer.size());
    WipeMemory(feedback.data(), feedback.size());
    return known;
}

// True when the open file of `length` bytes has the content checksum `sum`.
bool ContentMatches(FileInHand& hand, std::uint64_t length, std::uint64_t sum, std::uint64_t seed) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kContentPiece));
    std::uint8_t head[kContentPiece], tail[kContentPiece];
    const bool same = ReadData(hand, head, piece, 0) == static_cast<long long>(piece) &&
                      ReadData(hand, tail, piece, length - piece) == static_cast<long long>(piece) &&
                      JournalContentSum(length, head, tail, seed) == sum;
    WipeMemory(head, sizeof head);
    WipeMemory(tail, sizeof tail);
    return same;
}

// A record found by path that the file's content does not prove its own: an ordinary pass.
ResumePlan NotItsRecord(ResumePlan& plan) {
    ForgetPlan(plan);
    ResumePlan fresh;
    fresh.pass = plan.meeting;
    fresh.meeting = plan.meeting;
    return fresh;
}

// The interrupted run was in a later pass of the command over the file: this one is done.
ResumePlan SkipDonePass(const FileInHand& hand, ResumePlan& plan) {
    SkipLine(hand, "the interrupted run did this pass already");
    ForgetPlan(plan);
    plan.action = ResumeAction::Skip;
    return plan;
}

}  // namespace

ResumePlan PlanResume(FileInHand& hand) {
    ResumePlan plan;
    FileStamp now;
    if (StampOpenFile(hand.file, now) != 0) return plan;
    plan.meeting = JournalMeetFile(now);
    plan.pass = plan.meeting;
    const std::string path = AbsolutePath(hand.path);
    std::string advice;
    if (const char* held = JournalHeldReason(now, path, advice)) {
        LeaveAlone(hand, plan, held, advice);
        return plan;
    }
    bool byPath = false;
    FileRecord* record = FindFileRecord(now, path, byPath);
    // A record this run made (the file met again) stands for a pass of this command.
    if (record == nullptr || !record->carried) return plan;
    const bool sameKeys = SameKeys(record->keys, *g_run.tables, g_run.initVector);
    const std::uint64_t seed = RecordSeed(*record);
    if (record->kind == RecordKind::Finished) {
        if (!sameKeys || record->decrypting != hand.decrypting) return plan;  // one more pass: its own
        if (record->stamp.size != now.size || !ContentMatches(hand, now.size, record->contentSum, seed)) {
            // Invariant 9: proof that the file is not what that pass left: it was changed since.
            if (!byPath) DropFileRecord(record, "the file was changed since");
            return plan;
        }
        if (byPath) record = JournalAdoptRecord(record, now);
        if (plan.meeting <= record->pass) {
            SkipLine(hand, "the interrupted run finished it");
            if (plan.meeting == record->pass) JournalDealtWith(record);
            plan.action = ResumeAction::Skip;
        }
        return plan;
    }
    plan.pass = record->pass;
    plan.decrypting = record->decrypting;
    plan.committed = record->committed;
    plan.zones = record->zones;
    plan.seed = seed;
    plan.zoneEnd = plan.committed;
    if (record->atVector) {
        std::copy(g_run.initVector.begin(), g_run.initVector.end(), plan.feedback.begin());
    } else {
        plan.feedback = record->feedback;
    }
    if (!sameKeys) {
        if (byPath) return NotItsRecord(plan);
        if (plan.meeting < record->pass) return SkipDonePass(hand, plan);
        LeaveAlone(hand, plan, "an interrupted run with other keys left it part rewritten",
                   std::string("an interrupted ") + PassName(record->decrypting) +
                       " with other keys rewrote part of it; run that command again, with the keys it used, "
                       "to finish it");
        return plan;
    }
    const char* changed = nullptr;
    bool followed = true;
    for (const JournalZone& z : plan.zones) {
        followed = followed && z.offset == plan.zoneEnd && z.offset + z.length <= record->stamp.size;
        plan.zoneEnd += z.length;
    }
    if (record->stamp.size != now.size) {
        changed = "it changed length since an interrupted run left it part rewritten";
    } else if (!followed) {
        // Cannot happen for a journal this program wrote; never guess over a file.
        changed = "its record from an interrupted run cannot be followed";
    } else if ((plan.committed > 0 &&
                (!TailMatches(hand, plan.committed, record->tailSum, seed) ||
                 !CommittedMatches(hand, plan.committed, record->committedDigest, seed))) ||
               !ZoneExplained(hand, plan)) {
        changed = "it changed since an interrupted run left it part rewritten";
    }
    if (byPath) {
        // Found by its path alone: its record only where its content proves it is that file.
        if (changed != nullptr) return NotItsRecord(plan);
        record = JournalAdoptRecord(record, now);
    }
    if (plan.meeting < record->pass) return SkipDonePass(hand, plan);
    if (changed != nullptr) {
        // Invariant 9: a state the record cannot prove leaves the file as it is.
        LeaveAlone(hand, plan, changed,
                   std::string(changed) +
                       "; restore it from a copy, then move the run journal named in the README's \"If a run "
                       "is interrupted\" out of the way");
        return plan;
    }
    if (plan.committed == 0 && EverySector(hand, plan, true)) {
        // Recorded, but never written: a file the interrupted run did not reach.
        return NotItsRecord(plan);
    }
    const bool whole = plan.zoneEnd == now.size && EverySector(hand, plan, false);
    if (plan.decrypting == hand.decrypting) {
        if (whole) {
            SkipLine(hand, "the interrupted run finished it");
            plan.action = ResumeAction::Skip;
            JournalDealtWith(record);
        } else {
            WriteRunNote("Resuming the interrupted " + std::string(PassName(plan.decrypting)) + " of " +
                         hand.path + " from byte " + std::to_string(plan.committed) + ".");
            plan.action = ResumeAction::Resume;
        }
        return plan;
    }
    if (whole) {
        ForgetPlan(plan);
        plan.action = ResumeAction::Fresh;
        plan.pass = plan.meeting;
        return plan;
    }
    WriteRunNote("Finishing the interrupted " + std::string(PassName(plan.decrypting)) + " of " + hand.path +
                 " from byte " + std::to_string(plan.committed) + " first.");
    plan.action = ResumeAction::FinishOther;
    return plan;
}

bool RecoverSpan(const ResumePlan& plan, std::uint8_t* data, std::uint64_t offset, std::size_t length,
                 FeedbackRegister& feedback) {
    const std::uint64_t stop = offset + length;
    bool known = true;
    ForEachPiece(plan.zones, [&](std::uint64_t start, std::uint64_t end, std::uint64_t sum) {
        if (end <= offset) return true;
        if (start >= stop) return false;
        known =
            RecoverPiece(plan, data + (start - offset), static_cast<std::size_t>(end - start), sum, feedback);
        return known;
    });
    return known;
}

void ForgetPlan(ResumePlan& plan) { WipeMemory(plan.feedback.data(), plan.feedback.size()); }
