#include "run/resume.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cipher/engine.h"
#include "keys/checksum64.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/run_end.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

const char* PassName(bool decrypting) { return decrypting ? "decryption" : "encryption"; }

void SkipLine(const std::string& why) {
    ConsoleWrite("Skipping ");
    ConsoleWrite(g_run.currentPath);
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

// True when every sector of the hot zone is rewritten already (none checksums as its old
// contents). A read that fails counts as not known.
bool AllRewritten(const ResumePlan& plan) {
    std::uint8_t piece[512];
    bool all = true;
    ForEachPiece(plan.zones, [&](std::uint64_t start, std::uint64_t end, std::uint64_t sum) {
        const std::size_t size = static_cast<std::size_t>(end - start);
        if (ReadAt(g_run.dataFile, piece, size, start) != static_cast<long long>(size) ||
            Checksum64(piece, size, plan.seed) == sum) {
            all = false;
        }
        return all;
    });
    WipeMemory(piece, sizeof piece);
    return all;
}

// True when the rewritten piece before `committed` still checksums as recorded.
bool TailMatches(std::uint64_t committed, std::uint64_t sum, std::uint64_t seed) {
    std::uint64_t start;
    TailPiece(committed, start);
    std::uint8_t piece[512];
    const auto size = static_cast<std::size_t>(committed - start);
    const bool same = ReadAt(g_run.dataFile, piece, size, start) == static_cast<long long>(size) &&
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
    std::uint8_t undone[512];
    std::memcpy(undone, now, size);
    FeedbackRegister chain = feedback;
    // Encrypting, a rewritten block is ciphertext, whose plaintext decryption gives back;
    // decrypting, it is plaintext, whose ciphertext encryption gives back.
    if (plan.decrypting)
        EncryptSpan(g_run.cipherPath, *g_run.tables, chain, undone, size);
    else
        DecryptSpan(g_run.cipherPath, *g_run.tables, chain, undone, size, 1);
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
    std::uint8_t old[512];
    const bool known = OldContents(plan, piece, size, sum, feedback, old);
    if (known) {
        std::memcpy(piece, old, size);
        if (plan.decrypting)
            DecryptSpan(g_run.cipherPath, *g_run.tables, feedback, piece, size, 1);
        else
            EncryptSpan(g_run.cipherPath, *g_run.tables, feedback, piece, size);
    }
    WipeMemory(old, sizeof old);
    return known;
}

}  // namespace

ResumePlan PlanResume() {
    ResumePlan plan;
    FileStamp now;
    if (!JournalOn() || StampOpenFile(g_run.dataFile, now) != 0) return plan;
    FileRecord* record = FindFileRecord(now);
    if (record == nullptr) return plan;
    if (record->stamp.size != now.size) {
        DropFileRecord(record, "the file changed length");
        return plan;
    }
    const bool sameKeys = SameKeys(record->keys, *g_run.tables, g_run.initVector);
    if (record->kind == RecordKind::Finished) {
        const bool unchanged = record->stamp.mtimeSeconds == now.mtimeSeconds &&
                               record->stamp.mtimeNanoseconds == now.mtimeNanoseconds;
        if (record->carried && !unchanged) {
            DropFileRecord(record, "the file was changed since");
        } else if (sameKeys && record->decrypting == g_run.decrypting && record->carried) {
            SkipLine("the interrupted run finished it");
            plan.action = ResumeAction::Skip;
        }
        // Otherwise the file is one whole pass (or was changed since): an ordinary pass,
        // whose record replaces this one.
        return plan;
    }
    if (!sameKeys) {
        SkipLine(std::string("an interrupted run with other keys left it part rewritten"));
        NoteShortfall(g_run.currentPath + " is left as it is: an interrupted " +
                      PassName(record->decrypting) +
                      " with other keys rewrote part of it; run that command again, with the keys it used, "
                      "to finish it");
        plan.action = ResumeAction::Leave;
        return plan;
    }
    plan.decrypting = record->decrypting;
    plan.committed = record->committed;
    if (record->atVector) {
        std::copy(g_run.initVector.begin(), g_run.initVector.end(), plan.feedback.begin());
    } else {
        plan.feedback = record->feedback;
    }
    plan.zones = record->zones;
    plan.seed = RecordSeed(*record);
    if (plan.committed > 0 && !TailMatches(plan.committed, record->tailSum, plan.seed)) {
        // Not the bytes the interrupted run left there: the file was put back or changed.
        ForgetPlan(plan);
        DropFileRecord(record, "the file was changed since");
        return ResumePlan{};
    }
    plan.zoneEnd = plan.committed;
    for (const JournalZone& z : plan.zones) {
        if (z.offset != plan.zoneEnd || z.offset + z.length > now.size) {
            // Cannot happen for a journal this program wrote; never guess over a file.
            SkipLine("its record from an interrupted run cannot be followed");
            NoteShortfall(g_run.currentPath +
                          " is left as it is: its record from an interrupted run cannot be followed");
            ForgetPlan(plan);
            plan.action = ResumeAction::Leave;
            return plan;
        }
        plan.zoneEnd += z.length;
    }
    const bool whole = plan.zoneEnd == now.size && AllRewritten(plan);
    if (plan.decrypting == g_run.decrypting) {
        if (whole) {
            SkipLine("the interrupted run finished it");
            plan.action = ResumeAction::Skip;
            record->carried = false;
        } else {
            ConsoleWriteLine("Resuming the interrupted " + std::string(PassName(plan.decrypting)) + " of " +
                             g_run.currentPath + " from byte " + std::to_string(plan.committed) + ".");
            plan.action = ResumeAction::Resume;
        }
        return plan;
    }
    if (whole) {
        ForgetPlan(plan);
        plan.action = ResumeAction::Fresh;
        return plan;
    }
    ConsoleWriteLine("Finishing the interrupted " + std::string(PassName(plan.decrypting)) + " of " +
                     g_run.currentPath + " from byte " + std::to_string(plan.committed) + " first.");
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
