#include "pipeline/decrypt_pass.h"

#include <algorithm>

#include "console/breaks.h"
#include "files/file_length.h"
#include "files/files.h"
#include "journal/journal.h"
#include "pipeline/buffers.h"
#include "pipeline/chunk_io.h"
#include "pipeline/chunk_step.h"
#include "pipeline/file_steps.h"
#include "platform/cores.h"

namespace {

// The chunks of a pass in hand: chunk i lies at start + i chunks, in buffer i modulo
// `buffers` (PassChunkBuffers: one fewer while a batch holds files in memory, so that
// memory stays within bounds).
struct Pass {
    Chunk chunks[kChunkBufferCount];
    int buffers = kChunkBufferCount;
    std::uint64_t start = 0;
    // A read ahead for the journal that failed: the chunk at `failedAt` fails with it when
    // its turn comes, as if its own read had (which may not fail again).
    std::uint64_t failedAt = ~std::uint64_t{0};
    int failure = 0;
};

int SlotOf(const Pass& pass, std::uint64_t i) {
    return static_cast<int>(i % static_cast<unsigned>(pass.buffers));
}

Chunk& ChunkAt(Pass& pass, std::uint64_t i) { return pass.chunks[SlotOf(pass, i)]; }

// Lists chunks [from, to) of the pass for reading, with their buffers and offsets set.
int ListReads(Pass& pass, std::uint64_t from, std::uint64_t to, Chunk** list) {
    int count = 0;
    for (std::uint64_t i = from; i < to; ++i) {
        Chunk& c = ChunkAt(pass, i);
        c.data = ChunkBuffer(SlotOf(pass, i));
        c.offset = pass.start + i * kDecryptChunkBytes;
        list[count++] = &c;
    }
    return count;
}

// After a step that read chunks [from, read): records their old bytes in order. A chunk
// that failed or ended short is the last: `read` ends after it and `more` turns false.
void NoteReads(Pass& pass, std::uint64_t from, std::uint64_t& read, bool& more) {
    for (std::uint64_t i = from; i < read; ++i) {
        Chunk& c = ChunkAt(pass, i);
        if (c.offset == pass.failedAt && c.readError == 0) {
            c.readError = pass.failure;
            c.length = 0;
        }
        if (c.readError == 0) JournalNoteOldBytes(SlotOf(pass, i), c.data, c.length, c.offset, c.sums);
        if (c.readError != 0 || c.length < kDecryptChunkBytes) {
            read = i + 1;
            more = false;
            return;
        }
    }
}

// Records the ranges the step read ahead (after its chunks: they follow them). False once
// one does not go on the record, fails (kept for its chunk) or ends short: the pass reads
// no more ahead.
bool NoteAhead(Pass& pass, ChunkStep& step) {
    for (int i = 0; i < step.aheadCount; ++i) {
        AheadRead& a = step.ahead[i];
        if (a.readError != 0) {
            pass.failedAt = a.offset;
            pass.failure = a.readError;
            return false;
        }
        if (a.length == 0 || !JournalNoteAheadSums(a.offset, a.length, a.sums)) return false;
        if (a.length < a.size) return false;
    }
    return true;
}

// What a step whose chunks are read up to `end` reads ahead for the journal (through
// `scratch`), if anything (null): from where its chunks or the zones recorded end, as far as
// the journal wants, kMaxAheadReads chunks at most.
const SumsAhead* PlanAhead(SumsAhead& ahead, std::uint8_t* scratch, std::uint64_t end) {
    if (scratch == nullptr) return nullptr;
    const std::uint64_t recorded = JournalSumsAheadFrom();
    const std::uint64_t limit = recorded + JournalSumsAheadWanted();
    const std::uint64_t from = std::max(recorded, end);
    if (limit <= from) return nullptr;
    ahead =
        SumsAhead{scratch, from,
                  std::min<std::uint64_t>(limit, from + kMaxAheadReads * std::uint64_t{kDecryptChunkBytes})};
    return &ahead;
}

static_assert(kChunkBufferCount <= kJournalSlots);
static_assert(kMaxStepReads + 2 <= kChunkBufferCount);  // one written, one deciphered

// Writes chunk `c` back whole (its record first) while `running` (if any) goes on; when
// more follows, its flush is started too, as when encrypting (see EncryptFile).
void WriteChunk(FileInHand& hand, const Chunk& c, int slot, ChunkStep* running, bool more) {
    JournalBeforeWrite(hand, slot);
    WriteBack(hand, c, c.length, running);
    if (more) StartBackgroundFlush(hand.file);
    JournalAfterWrite(hand, slot, c.data, c.digested ? &c.digest : nullptr);
}

}  // namespace

bool DecryptFile(FileInHand& hand, std::uint64_t offset) {
    Pass pass;
    pass.start = offset;
    pass.buffers = PassChunkBuffers();
    const unsigned cores = UsableCores();
    // A recorded pass reads its old sectors' checksums ahead of its chunks, through a scratch
    // of its own, so that one flush of the journal records many chunks. Not on one core: there
    // the second read of every byte is the deciphering core's own work, and the journal's
    // flushes, which it saves, wait on the disk beside the deciphering.
    std::uint8_t* scratch = nullptr;
    if (JournalWantsSums() && cores > 1) scratch = SumsScratch(kAheadScratchBytes);
    bool readAhead = scratch != nullptr;
    SumsAhead ahead;
    // Chunk k is deciphered while the chunks after it up to `reach` are read.
    const int reach = pass.buffers - 2;  // one buffer written, one deciphered
    Chunk* list[kMaxStepReads];
    const std::int64_t length = OpenFileLength(hand.file);
    ChunkStep step;
    // The first chunk alone: nothing else can start before it is in. (Threads only where its
    // slices repay them.)
    ListReads(pass, 0, 1, list);
    std::uint64_t firstBytes = kDecryptChunkBytes;
    if (length >= 0) {
        const auto left = static_cast<std::uint64_t>(length) - std::min<std::uint64_t>(offset, length);
        firstBytes = std::min(firstBytes, left);
    }
    const unsigned firstThreads = DefaultDecryptThreads(static_cast<std::size_t>(firstBytes), cores);
    StartChunkStep(hand, step, nullptr, list, 1, kDecryptChunkBytes, length,
                   firstThreads > 1 ? firstThreads : 0, true);
    FinishChunkStep(step);
    std::uint64_t read = 1;  // chunks read
    bool more = true;        // the last chunk read was whole and read well
    NoteReads(pass, 0, read, more);
    JournalRecordsNoted();
    if (pass.chunks[0].readError != 0) FailRead(hand, pass.chunks[0].readError);
    if (pass.chunks[0].length == 0) return false;
    for (std::uint64_t k = 0;; ++k) {
        // Chunk k is deciphered while the chunks up to k + reach are read into buffers
        // written already and chunk k - 1 is written here; the old sectors' checksums of
        // chunks further on are read too, so that each chunk's record reaches the disk, with
        // those of several others, long before the chunk is written: a flush of the journal
        // takes longer than a chunk (docs/performance.md, "The run journal").
        Chunk& current = ChunkAt(pass, k);
        current.entry = hand.feedback;
        const std::uint64_t first = read;
        int reads = 0;
        if (more && !BreakStopsFile()) {
            reads = ListReads(pass, read, k + 1 + static_cast<std::uint64_t>(reach), list);
            read = k + 1 + static_cast<std::uint64_t>(reach);
        }
        const std::size_t work = std::max(current.length, reads > 0 ? kDecryptChunkBytes : 0);
        const SumsAhead* sums =
            readAhead && more ? PlanAhead(ahead, scratch, pass.start + read * kDecryptChunkBytes) : nullptr;
        StartChunkStep(hand, step, &current, list, reads, kDecryptChunkBytes, length,
                       DefaultDecryptThreads(work, cores), true, sums);
        if (k > 0) WriteChunk(hand, ChunkAt(pass, k - 1), SlotOf(pass, k - 1), &step, true);
        FinishChunkStep(step);
        NoteReads(pass, first, read, more);
        if (sums != nullptr && (!more || !NoteAhead(pass, step))) readAhead = false;
        JournalRecordsNoted();
        // Stopped by a break: the chunk just deciphered is not written, so the count stays exact.
        if (BreakStopsFile()) return true;
        const Chunk& next = ChunkAt(pass, k + 1);
        if (read > k + 1 && next.readError == 0 && next.length > 0) continue;
        WriteChunk(hand, current, SlotOf(pass, k), nullptr, false);
        if (read > k + 1 && next.readError != 0) FailRead(hand, next.readError);
        return false;
    }
}
