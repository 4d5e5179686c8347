// Meeting a file that the journal knows: finishing what an interrupted run left, skipping
// what it finished, leaving alone what it rewrote with other keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/types.h"
#include "journal/journal.h"
#include "state/file_in_hand.h"

enum class ResumeAction {
    Fresh,        // nothing recorded (or nothing that still holds): an ordinary pass
    Skip,         // the interrupted run finished this file in this direction: leave it
    Leave,        // rewritten in part with other keys: leave it as it is (the run falls short)
    Resume,       // part rewritten in this direction: finish the pass from the record
    FinishOther,  // part rewritten in the other direction: finish that pass, then this one
};

struct ResumePlan {
    ResumeAction action = ResumeAction::Fresh;
    bool decrypting = false;  // the direction of the interrupted pass
    std::uint64_t committed = 0;
    FeedbackRegister feedback{};  // in force at `committed`
    std::vector<JournalZone> zones;
    std::uint64_t zoneEnd = 0;  // the end of the hot zone; beyond it the file is untouched
    std::uint64_t seed = 0;     // of the zones' checksums
    std::uint32_t pass = 1;     // the pass to finish (Resume, FinishOther), else the pass to make
    std::uint32_t meeting = 1;  // which of the command's passes over the file this run is at
};

// Counts a meeting of the open data file in hand (hand.file, shown as hand.path), looks it
// up in the journal and decides what to do with it before a pass in hand.decrypting (the
// run's direction). Writes the line for a file skipped or left alone; for one left alone,
// the run falls short (NoteShortfall) with a reason that says what to do. A file whose
// state a record cannot prove is left alone; a finished file's record is dropped (with a
// line) only when its content shows it changed.
ResumePlan PlanResume(FileInHand& hand);

// Finishes `length` bytes at `offset` of the plan's hot zone in memory, carrying `feedback`
// through: each sector piece is found to hold its old contents (checksummed as recorded),
// or to be rewritten, wholly or in its first blocks (what they were before checksums as
// recorded), and is then made exactly the rewritten piece. The ranges must follow each other
// from plan.committed, lie within plan.zoneEnd and start on a piece boundary. False when a
// piece is none of these (the file was changed otherwise); `data` is then partly done and
// must not be written.
bool RecoverSpan(const ResumePlan& plan, std::uint8_t* data, std::uint64_t offset, std::size_t length,
                 FeedbackRegister& feedback);

// Wipes the plan's feedback.
void ForgetPlan(ResumePlan& plan);
