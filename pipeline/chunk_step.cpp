#include "pipeline/chunk_step.h"

#include <algorithm>

#include "files/files.h"
#include "journal/journal.h"
#include "journal/sectors.h"
#include "platform/crew.h"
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

void RunSlice(OpenFile& file, StepSlice& s) {
    s.got = ReadAt(file, s.data, s.size, s.offset);
    if (s.got > 0 && s.sums != nullptr)
        JournalSumSectors(s.data, s.offset, static_cast<std::size_t>(s.got), s.sums);
}

// Reads a slice ahead through its scratch piece, summing as it goes: s.got is the bytes read
// (fewer at the file's end), or the failure. Pieces after the first start on multiples of
// kAheadPiece in the file, so that each read starts on a sector's start.
void RunAheadSlice(OpenFile& file, StepSlice& s) {
    const std::uint64_t end = s.offset + s.size;
    s.got = 0;
    for (std::uint64_t at = s.offset; at < end;) {
        const std::uint64_t to = std::min(end, (at / kAheadPiece + 1) * kAheadPiece);
        const auto want = static_cast<std::size_t>(to - at);
        const long long got = ReadAt(file, s.data, want, at);
        if (got < 0) {
            s.got = got;
            break;
        }
        if (got > 0)
            JournalSumSectors(s.data, at, static_cast<std::size_t>(got),
                              s.sums + PieceCount(s.offset, at - s.offset));
        s.got += got;
        if (static_cast<std::size_t>(got) < want) break;
        at = to;
    }
}

void RunStepItem(ChunkStep& step, std::size_t item) {
    if (item < step.ranges.size()) {
        const DecryptRangeWork& range = step.ranges[item];
        RunDecryptRange(range);
        if (!step.rangeDigests.empty()) {
            const Chunk& c = *step.deciphering;
            step.rangeDigests[item] = JournalWholeSectorsDigest(
                range.data, c.offset + static_cast<std::uint64_t>(range.data - c.data), range.length);
        }
        return;
    }
    item -= step.ranges.size();
    for (std::vector<StepSlice>& slices : step.slices) {
        if (item < slices.size()) {
            RunSlice(*step.source, slices[item]);
            return;
        }
        item -= slices.size();
    }
    for (std::vector<StepSlice>& slices : step.aheadSlices) {
        if (item < slices.size()) {
            RunAheadSlice(*step.source, slices[item]);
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
        RunStepItem(*static_cast<ChunkStep*>(job), item);
        CrewItemDone(g_crew);
    }
}

// Cuts the read of the step's chunk `which` into `count` slices (fewer for a short read),
// spread over the bytes the file is expected to hold there; the last slice reads on to the
// end of the request, so that a file that grew is read as far as one read of the chunk would.
void PlanSlices(ChunkStep& step, int which, std::int64_t fileLength, std::size_t count) {
    Chunk& c = *step.reads[which];
    const std::uint64_t end = c.offset + step.readSize;
    std::uint64_t expected = step.readSize;
    if (fileLength >= 0) {
        const auto known = static_cast<std::uint64_t>(fileLength);
        expected = std::min(expected, known > c.offset ? known - c.offset : 0);
    }
    count = std::clamp<std::size_t>(static_cast<std::size_t>(expected / kMinSliceBytes), 1, count);
    c.sums.assign(JournalWantsSumsUpTo(c.offset + step.readSize) ? PieceCount(c.offset, step.readSize) : 0,
                  0);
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

// Cuts the ranges read ahead, [ahead.offset, ahead.end) in ranges of the step's chunk size,
// into slices on kSliceAlign boundaries, each with its scratch piece (`count` slices a range
// at most).
void PlanAhead(ChunkStep& step, const SumsAhead& ahead, std::size_t count) {
    step.aheadCount = 0;
    std::size_t piece = 0;
    for (std::uint64_t at = ahead.offset; at < ahead.end && step.aheadCount < kMaxAheadReads;) {
        AheadRead& a = step.ahead[step.aheadCount];
        a.offset = at;
        a.size = static_cast<std::size_t>(std::min<std::uint64_t>(step.readSize, ahead.end - at));
        a.length = 0;
        a.readError = 0;
        a.sums.assign(PieceCount(a.offset, a.size), 0);
        const std::size_t slices = std::clamp<std::size_t>(a.size / kMinSliceBytes, 1, count);
        std::vector<StepSlice>& list = step.aheadSlices[step.aheadCount];
        list.assign(slices, StepSlice{});
        std::uint64_t from = a.offset;
        for (std::size_t t = 0; t < slices; ++t) {
            std::uint64_t to = a.offset + a.size;
            if (t + 1 < slices)
                to = std::max(from, (a.offset + a.size * (t + 1) / slices) / kSliceAlign * kSliceAlign);
            list[t] =
                StepSlice{ahead.scratch + piece++ * kAheadPiece, from, static_cast<std::size_t>(to - from), 0,
                          a.sums.data() + PieceCount(a.offset, from - a.offset)};
            from = to;
        }
        step.items += slices;
        at += a.size;
        ++step.aheadCount;
    }
}

// What one read over `slices` would have given: their bytes up to the first that ends short;
// none, and its error in `readError`, once one failed.
std::uint64_t SlicesRead(const std::vector<StepSlice>& slices, int& readError) {
    std::uint64_t length = 0;
    for (const StepSlice& s : slices) {
        if (s.got < 0) {
            readError = static_cast<int>(-s.got);
            return 0;
        }
        length += static_cast<std::uint64_t>(s.got);
        if (static_cast<std::size_t>(s.got) < s.size) break;
    }
    return length;
}

// Gives each range read ahead what one read of it would have, as TakeReads does for chunks.
void TakeAhead(ChunkStep& step) {
    bool ended = false;
    for (int i = 0; i < step.aheadCount; ++i) {
        AheadRead& a = step.ahead[i];
        if (!ended) a.length = SlicesRead(step.aheadSlices[i], a.readError);
        a.sums.resize(a.readError != 0 ? 0 : PieceCount(a.offset, a.length));
        ended = ended || a.readError != 0 || a.length < a.size;
    }
}

// Gives each chunk the step read what one read of it would have: the first slice that
// fails fails it, one that ends short ends it, and the chunks after such a one are empty.
void TakeReads(ChunkStep& step) {
    bool ended = false;
    for (int i = 0; i < step.readCount; ++i) {
        Chunk& c = *step.reads[i];
        c.readError = 0;
        // Nothing was read after a chunk that ended.
        c.length = ended ? 0 : static_cast<std::size_t>(SlicesRead(step.slices[i], c.readError));
        if (!c.sums.empty()) c.sums.resize(c.readError != 0 ? 0 : PieceCount(c.offset, c.length));
        ended = ended || c.readError != 0 || c.length < step.readSize;
    }
    step.readCount = 0;
}

// The digest of the deciphered chunk's whole sectors: its ranges' own, and those of the
// sectors that two ranges share, taken here.
void TakeDigest(ChunkStep& step) {
    if (step.rangeDigests.empty()) return;
    Chunk& c = *step.deciphering;
    std::uint64_t digest = 0;
    std::uint64_t lastShared = ~std::uint64_t{0};
    for (std::size_t i = 0; i < step.ranges.size(); ++i) {
        digest += step.rangeDigests[i];
        if (i == 0) continue;
        // The sector a range starts inside, when it began in the range before.
        const std::uint64_t at = c.offset + static_cast<std::uint64_t>(step.ranges[i].data - c.data);
        const std::uint64_t sector = at / kJournalSector * kJournalSector;
        if (sector == at || sector < c.offset || sector + kJournalSector > c.offset + c.length ||
            sector == lastShared)
            continue;
        lastShared = sector;
        digest += JournalWholeSectorsDigest(c.data + (sector - c.offset), sector, kJournalSector);
    }
    c.digest = digest;
    c.digested = true;
}

}  // namespace

void StartChunkStep(FileInHand& hand, ChunkStep& step, Chunk* deciphering, Chunk* const* reads, int readCount,
                    std::size_t size, std::int64_t fileLength, unsigned workers, bool sliced,
                    const SumsAhead* ahead) {
    if (workers > 0) workers = GrowCrew(g_crew, workers, CrewWorker, nullptr);
    step.source = &hand.file;
    step.ranges.clear();
    if (deciphering != nullptr)
        PlanDecryptRanges(step.ranges, step.entry, g_run.cipherPath, *g_run.tables, hand.feedback,
                          deciphering->data, deciphering->length, workers == 0 ? 1 : kRangesPerStep);
    step.deciphering = deciphering;
    step.rangeDigests.assign(deciphering != nullptr && JournalWantsSums() ? step.ranges.size() : 0, 0);
    if (deciphering != nullptr) deciphering->digested = false;
    step.readCount = readCount;
    step.readSize = size;
    step.items = step.ranges.size();
    for (int i = 0; i < kMaxStepReads; ++i) {
        step.slices[i].clear();
        if (i >= readCount) continue;
        step.reads[i] = reads[i];
        PlanSlices(step, i, fileLength, workers == 0 || !sliced ? 1 : kSlicesPerChunk);
        step.items += step.slices[i].size();
    }
    for (std::vector<StepSlice>& slices : step.aheadSlices) slices.clear();
    step.aheadCount = 0;
    if (ahead != nullptr) PlanAhead(step, *ahead, workers == 0 ? 1 : kAheadSlices);
    if (workers == 0) {
        for (std::size_t item = 0; item < step.items; ++item) RunStepItem(step, item);
        return;
    }
    PostCrewJob(g_crew, &step, step.items);
    step.posted = true;
}

void FinishChunkStep(ChunkStep& step) {
    if (step.posted) {
        for (std::size_t item = 0; TakeCrewItem(g_crew, item);) {
            RunStepItem(step, item);
            CrewItemDone(g_crew);
        }
        WaitCrewJob(g_crew);
        step.posted = false;
    }
    TakeReads(step);
    TakeAhead(step);
    TakeDigest(step);
}
