/*
 * Takes one match through the decisions of a real rewrite and prints what they lead to. The order
 * is fixed: key or output file, lock, the plan for an interrupted run, then, for a fresh file
 * only, the ledger's verdict. A file that gets through has its passes announced from one
 * FileInHand, whose direction flag selects the pass being described.
 */
#include "pipeline/dry_run.h"

#include <cerrno>

#include "console/breaks.h"
#include "console/run_end.h"
#include "files/dry_open.h"
#include "files/file_length.h"
#include "journal/journal.h"
#include "journal/resume.h"
#include "pipeline/file_steps.h"
#include "pipeline/progress.h"
#include "platform/place_codes.h"
#include "state/settings.h"

namespace {

// The lines of one pass in the direction of `hand`.
void SayPass(FileInHand& hand, std::int64_t length) {
    AnnounceFile(hand, length);
    ShowDryRunRow(hand, length < 0 ? 0 : length);
}

}  // namespace

void DryRunFile(const DirectorySearch& search, const std::string& path, const std::string& name) {
    FileInHand hand;
    hand.path = path;
    hand.decrypting = g_run.decrypting;
    if (const int err = OpenFoundFileReadOnly(search, name, hand.file); err != 0)
        FailDataFile(err, IoKind::Other, place::kDataOpen, path);
    // Set ahead of the skip checks, so a skipped match still counts as found.
    g_run.filesFound = true;
    const char* skip = IsKeyFileOfRun(hand.file) ? "it holds a key of this run"
                       : IsOwnOutput(hand.file)  ? "it receives the output of this run"
                                                 : nullptr;
    if (skip == nullptr) {
        JournalBeforeLock(hand.file, path);
        const int err = ProbeDataFileLock(hand.file);
        if (err == EWOULDBLOCK) {
            skip = "another program holds a lock on it";
        } else if (err != 0) {
            FailDataFile(err, IoKind::Other, place::kDataOpen, path);
        }
    }
    if (skip != nullptr) {
        CloseFile(hand.file);
        SkipFile(path, skip);
        return;
    }
    ResumePlan plan = PlanResume(hand);
    if (plan.action == ResumeAction::Fresh) {
        // What earlier runs made of the file: the refusal a real run would give.
        const std::int64_t length = OpenFileLength(hand.file);
        // An unknown length (negative) is weighed as 0, since the cast would otherwise turn -1
        // into a huge size.
        const LedgerVerdict verdict =
            WeighPass(hand.file, static_cast<std::uint64_t>(length < 0 ? 0 : length), nullptr);
        if (verdict != LedgerVerdict::Go) {
            ForgetPlan(plan);
            CloseFile(hand.file);
            RefuseFile(path, verdict);
            return;
        }
    }
    if (plan.action != ResumeAction::Skip && plan.action != ResumeAction::Leave) {
        const std::int64_t length = OpenFileLength(hand.file);
        // Two passes are shown here: if the run encrypts and the plan decrypts, the decrypting
        // pass comes first, then the flag is put back for the encrypting one.
        if (plan.action == ResumeAction::FinishOther) {
            hand.decrypting = plan.decrypting;
            SayPass(hand, length);
            hand.decrypting = g_run.decrypting;
        }
        SayPass(hand, length);
        JournalDryPass(hand.file);
    }
    // Skip and Leave arrive here too, so their plan is also released before the file closes.
    ForgetPlan(plan);
    CloseFile(hand.file);
    CheckForBreak();
}
