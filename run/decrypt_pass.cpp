#include "run/decrypt_pass.h"

#include <algorithm>

#include "platform/breaks.h"
#include "platform/cores.h"
#include "platform/crew.h"
#include "platform/file_length.h"
#include "platform/files.h"
#include "run/journal.h"
#include "state/settings.h"

namespace {

// Slices of a chunk start on page boundaries of the file (multiples of the journal's
// 512-byte sectors too), so that no sector is split between two threads' checksums.
constexpr std::uint64_t kSliceAlign = 4096;
// A step's work in pieces of a few hundred microseconds each, many more than threads: a
// thread that started late or was held up takes fewer, and the calling thread takes what is
// left once it has written its chunk.
constexpr unsigned kRangesPerStep = 64;
constexpr std::size_t kSlicesPerChunk = 16;
constexpr std::size_t kMinSliceBytes = std::size_t{64} << 10;

Crew g_crew;

void RunSlice(StepSlice& s) {
    s.got = ReadAt(g_run.dataFile, s.data, s.size, s.offset);
    if (s.got > 0 && s.sums != nullptr)
        JournalSumSectors(s.data, s.offset, static_cast<std::size_t>(s.got), s.sums);
}

void RunStepItem(DecryptStep& step, std::size_t item) {
    if (item < step.ranges.size()) {
        RunDecryptRange(step.ranges[item]);
        return;
    }
    item -= step.ranges.size();
    for (std::vector<StepSlice>& slices : step.slices) {
        if (item < slices.size()) {
            RunSlice(slices[item]);
            return;
        }
        item -= slices.size();
    }
}

void* CrewWorker(void*) {
    for (;;) {
        void* job = nullptr;
        std::size_t item = 0;
        WaitCrewItem(g_crew, job, item);
        RunStepItem(*static_cast<DecryptStep*>(job), item);
        CrewItemDone(g_crew);
    }
}

// Cuts the read of the step's chunk `which` into `count` slices (fewer for a short read),
// spread over the bytes the file is expected to hold there; the last slice reads on to the
// end of the request, so that a file that grew is read as far as one read of the chunk would.
void PlanSlices(DecryptStep& step, int which, std::int64_t fileLength, std::size_t count) {
    Chunk& c = *step.reads[which];
    const std::uint64_t end = c.offset + step.readSize;
    std::uint64_t expected = step.readSize;
    if (fileLength >= 0) {
        const auto known = static_cast<std::uint64_t>(fileLength);
        expected = std::min(expected, known > c.offset ? known - c.offset : 0);
    }
    count = std::clamp<std::size_t>(static_cast<std::size_t>(expected / kMinSliceBytes), 1, count);
    c.sums.assign(JournalWantsSums() ? PieceCount(c.offset, step.readSize) : 0, 0);
    std::vector<StepSlice>& slices = step.slices[which];
    slices.assign(count, StepSlice{});
    std::uint64_t from = c.offset;
    for (std::size_t t = 0; t < count; ++t) {
        std::uint64_t to = end;
        if (t + 1 < count)
            to = std::max(from, (c.offset + expected * (t + 1) / count) / kSliceAlign * kSliceAlign);
        slices[t] =
            StepSlice{c.data + (from - c.offset), from, static_cast<std::size_t>(to - from), 0, nullptr};
        if (!c.sums.empty()) slices[t].sums = c.sums.data() + PieceCount(c.offset, from - c.offset);
        from = to;
    }
}

// Gives each chunk the step read what one read of it would have: the first slice that
// fails fails it, one that ends short ends it, and the chunks after such a one are empty.
void TakeReads(DecryptStep& step) {
    bool ended = false;
    for (int i = 0; i < step.readCount; ++i) {
        Chunk& c = *step.reads[i];
        c.length = 0;
        c.readError = 0;
        for (const StepSlice& s : step.slices[i]) {
            if (ended) break;
            if (s.got < 0) {
                c.readError = static_cast<int>(-s.got);
                c.length = 0;
                break;
            }
            c.length += static_cast<std::size_t>(s.got);
            if (static_cast<std::size_t>(s.got) < s.size) break;
        }
        if (!c.sums.empty()) c.sums.resize(c.readError != 0 ? 0 : PieceCount(c.offset, c.length));
        ended = ended || c.readError != 0 || c.length < step.readSize;
    }
    step.readCount = 0;
}

// The chunks of a pass that began at `start`: chunk i lies at start + i chunks, in buffer i
// modulo kChunkBufferCount.
Chunk& ChunkAt(Chunk* chunks, std::uint64_t i) { return chunks[i % kChunkBufferCount]; }

// Lists chunks [from, to) of the pass for reading, with their buffers and offsets set.
int ListReads(Chunk* chunks, std::uint64_t from, std::uint64_t to, std::uint64_t start, Chunk** list) {
    int count = 0;
    for (std::uint64_t i = from; i < to; ++i) {
        Chunk& c = ChunkAt(chunks, i);
        c.data = ChunkBuffer(static_cast<int>(i % kChunkBufferCount));
        c.offset = start + i * kDecryptChunkBytes;
        list[count++] = &c;
    }
    return count;
}

// After a step that read chunks [from, ahead): records their old bytes in order. A chunk
// that failed or ended short is the last: `ahead` ends after it and `more` turns false.
void NoteReads(Chunk* chunks, std::uint64_t from, std::uint64_t& ahead, bool& more) {
    for (std::uint64_t i = from; i < ahead; ++i) {
        Chunk& c = ChunkAt(chunks, i);
        if (c.readError == 0)
            JournalNoteSummedOldBytes(static_cast<int>(i % kChunkBufferCount), c.data, c.length, c.offset,
                                      c.sums);
        if (c.readError != 0 || c.length < kDecryptChunkBytes) {
            ahead = i + 1;
            more = false;
            return;
        }
    }
}

static_assert(kChunkBufferCount <= kJournalSlots);
static_assert(kMaxStepReads + 2 <= kChunkBufferCount);  // one written, one deciphered

// Writes chunk `c` back whole (its record first) while `running` (if any) goes on; when
// more follows, its flush is started too, as when encrypting (see EncryptFile).
void WriteChunk(const Chunk& c, int slot, DecryptStep* running, bool more) {
    JournalBeforeWrite(slot);
    WriteBack(c, c.length, running);
    if (more) StartBackgroundFlush(g_run.dataFile);
    JournalAfterWrite(slot, c.data);
}

}  // namespace

void StartDecryptStep(DecryptStep& step, Chunk* deciphering, Chunk* const* reads, int readCount,
                      std::size_t size, std::int64_t fileLength, unsigned workers) {
    if (workers > 0) workers = GrowCrew(g_crew, workers, CrewWorker, nullptr);
    step.ranges.clear();
    if (deciphering != nullptr)
        PlanDecryptRanges(step.ranges, step.entry, g_run.cipherPath, *g_run.tables, g_run.feedback,
                          deciphering->data, deciphering->length, workers == 0 ? 1 : kRangesPerStep);
    step.readCount = readCount;
    step.readSize = size;
    step.items = step.ranges.size();
    for (int i = 0; i < kMaxStepReads; ++i) {
        step.slices[i].clear();
        if (i >= readCount) continue;
        step.reads[i] = reads[i];
        PlanSlices(step, i, fileLength, workers == 0 ? 1 : kSlicesPerChunk);
        step.items += step.slices[i].size();
    }
    if (workers == 0) {
        for (std::size_t item = 0; item < step.items; ++item) RunStepItem(step, item);
        return;
    }
    PostCrewJob(g_crew, &step, step.items);
    step.posted = true;
}

void FinishDecryptStep(DecryptStep& step) {
    if (step.posted) {
        for (std::size_t item = 0; TakeCrewItem(g_crew, item);) {
            RunStepItem(step, item);
            CrewItemDone(g_crew);
        }
        WaitCrewJob(g_crew);
        step.posted = false;
    }
    TakeReads(step);
}

bool DecryptFile(std::uint64_t offset) {
    Chunk chunks[kChunkBufferCount];
    Chunk* list[kMaxStepReads];
    const std::int64_t length = OpenFileLength(g_run.dataFile);
    const unsigned cores = UsableCores();
    DecryptStep step;
    // The first chunk alone: nothing else can start before it is in. (Threads only where its
    // slices repay them.)
    ListReads(chunks, 0, 1, offset, list);
    std::uint64_t firstBytes = kDecryptChunkBytes;
    if (length >= 0) {
        const auto left = static_cast<std::uint64_t>(length) - std::min<std::uint64_t>(offset, length);
        firstBytes = std::min(firstBytes, left);
    }
    const unsigned firstThreads = DefaultDecryptThreads(static_cast<std::size_t>(firstBytes), cores);
    StartDecryptStep(step, nullptr, list, 1, kDecryptChunkBytes, length, firstThreads > 1 ? firstThreads : 0);
    FinishDecryptStep(step);
    std::uint64_t ahead = 1;  // chunks read
    bool more = true;         // the last chunk read was whole and read well
    NoteReads(chunks, 0, ahead, more);
    if (chunks[0].readError != 0) FailRead(chunks[0].readError);
    if (chunks[0].length == 0) return false;
    for (std::uint64_t k = 0;; ++k) {
        // Chunk k is deciphered while the chunks up to k + 3 are read into buffers written
        // already and chunk k - 1 is written here. Reading ahead gives each chunk's record
        // the time of several chunks to reach the disk before the chunk is written: a flush
        // of the journal takes longer than a chunk (docs/performance.md, "The run journal").
        Chunk& current = ChunkAt(chunks, k);
        current.entry = g_run.feedback;
        const std::uint64_t first = ahead;
        int reads = 0;
        if (more && BreakCount() < 2) {
            reads = ListReads(chunks, ahead, k + 1 + kMaxStepReads, offset, list);
            ahead = k + 1 + kMaxStepReads;
        }
        const std::size_t work = std::max(current.length, reads > 0 ? kDecryptChunkBytes : 0);
        StartDecryptStep(step, &current, list, reads, kDecryptChunkBytes, length,
                         DefaultDecryptThreads(work, cores));
        if (k > 0)
            WriteChunk(ChunkAt(chunks, k - 1), static_cast<int>((k - 1) % kChunkBufferCount), &step, true);
        FinishDecryptStep(step);
        NoteReads(chunks, first, ahead, more);
        // A second break: the chunk just deciphered is not written, so the count stays exact.
        if (BreakCount() >= 2) return true;
        const Chunk& next = ChunkAt(chunks, k + 1);
        if (ahead > k + 1 && next.readError == 0 && next.length > 0) continue;
        WriteChunk(current, static_cast<int>(k % kChunkBufferCount), nullptr, false);
        if (ahead > k + 1 && next.readError != 0) FailRead(next.readError);
        return false;
    }
}
