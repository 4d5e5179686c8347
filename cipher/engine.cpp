#include "cipher/engine.h"

#include <algorithm>
#include <vector>

#include "cipher/block.h"
#include "cipher/feedback.h"
#ifdef TOLVANEX_HAVE_X86_FAST
#include "cipher/fast_x86.h"
#endif

namespace {

// Below this many bytes a decryption runs on the calling thread alone: starting and joining
// a thread costs about as much as deciphering this much (docs/performance.md, "Figures").
constexpr std::size_t kMinBytesPerThread = std::size_t{64} * 1024;
constexpr unsigned kMaxDefaultThreads = 16;

void CryptSpanPortable(const InternalKeys& tables, FeedbackRegister& feedback, bool decrypting,
                       std::uint8_t* data, std::size_t length) {
    CipherBlock in{}, out{};
    for (std::size_t off = 0; off < length; off += kBlockSize) {
        const std::size_t n = std::min(kBlockSize, length - off);
        std::copy_n(data + off, n, in.begin());
        CryptBlock(tables, feedback, decrypting, in, out, n);
        std::copy_n(out.begin(), n, data + off);
    }
}

// Decryption of one range on the calling thread.
void DecryptRange(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                  std::size_t length) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) {
        DecryptSpanX86(tables, feedback, data, length);
        return;
    }
#endif
    (void)path;
    CryptSpanPortable(tables, feedback, true, data, length);
}

}  // namespace

bool CipherPathAvailable(CipherPath path) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) return X86FastSupported();
#endif
    return path == CipherPath::Portable;
}

CipherPath BestCipherPath() {
    return CipherPathAvailable(CipherPath::Fast) ? CipherPath::Fast : CipherPath::Portable;
}

CipherBlock EncipherBlockOn(CipherPath path, const InternalKeys& tables, CipherBlock in) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) return EncipherBlockX86(tables, in);
#endif
    (void)path;
    return EncipherBlock(tables, in);
}

void EncryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) {
        EncryptSpanX86(tables, feedback, data, length);
        return;
    }
#endif
    (void)path;
    CryptSpanPortable(tables, feedback, false, data, length);
}

unsigned DefaultDecryptThreads(std::size_t length, unsigned cores) {
    // A thread on a lone core only takes turns with the caller.
    if (cores <= 1) return 0;
    // One core is left to the caller, which reads and writes the file meanwhile.
    const std::size_t bySize = std::max<std::size_t>(1, length / kMinBytesPerThread);
    return static_cast<unsigned>(std::min<std::size_t>({cores - 1, kMaxDefaultThreads, bySize}));
}

namespace {

// The span is cut into `ranges` ranges of whole blocks (the short tail, if any, goes to the
// last); range t starts at start[t] from the ciphertext block just before it, copied into
// entry[t] before anything overwrites the data.
std::vector<std::size_t> CutRanges(std::size_t length, std::size_t ranges, const FeedbackRegister& feedback,
                                   const std::uint8_t* data, std::vector<FeedbackRegister>& entry) {
    const std::size_t blocks = length / kBlockSize;
    std::vector<std::size_t> start(ranges + 1);
    for (std::size_t t = 0; t < ranges; ++t) start[t] = blocks * t / ranges * kBlockSize;
    start[ranges] = length;
    entry.assign(ranges, FeedbackRegister{});
    entry[0] = feedback;
    for (std::size_t t = 1; t < ranges; ++t)
        std::copy_n(data + start[t] - kBlockSize, kBlockSize, entry[t].begin());
    return start;
}

// What the register holds after the span: its last full ciphertext block (or, for a span of
// less than one block, what it held before; a short block is a file's last).
void AdvanceFeedback(FeedbackRegister& feedback, const std::uint8_t* data, std::size_t length) {
    const std::size_t blocks = length / kBlockSize;
    if (blocks > 0) std::copy_n(data + (blocks - 1) * kBlockSize, kBlockSize, feedback.begin());
}

void* RunRange(void* work) {
    const auto& w = *static_cast<const DecryptRangeWork*>(work);
    DecryptRange(w.path, *w.tables, *w.entry, w.data, w.length);
    return nullptr;
}

// Cuts the span into ranges and starts each on a thread of the job, or does it here when no
// thread can be had. With `callerTakesFirst` the first range is left for the caller.
void StartRanges(DecryptJob& job, CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback,
                 std::uint8_t* data, std::size_t length, std::size_t ranges, bool callerTakesFirst) {
    const std::vector<std::size_t> start = CutRanges(length, ranges, feedback, data, job.entry);
    AdvanceFeedback(feedback, data, length);
    // Sized before any thread starts: the threads hold pointers into these vectors.
    job.work.assign(ranges, DecryptRangeWork{});
    job.workers.assign(ranges, SmallThread{});
    for (std::size_t t = 0; t < ranges; ++t) {
        job.work[t] =
            DecryptRangeWork{path, &tables, &job.entry[t], data + start[t], start[t + 1] - start[t]};
        if (t == 0 && callerTakesFirst) continue;
        if (!StartSmallThread(job.workers[t], RunRange, &job.work[t])) RunRange(&job.work[t]);
    }
}

}  // namespace

void DecryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length, unsigned threads) {
    const std::size_t blocks = length / kBlockSize;
    const std::size_t ranges = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks));
    if (ranges == 1) {
        DecryptRange(path, tables, feedback, data, length);
        return;
    }
    DecryptJob job;
    StartRanges(job, path, tables, feedback, data, length, ranges, true);
    RunRange(&job.work[0]);
    FinishDecryptSpan(job);
}

void StartDecryptSpan(DecryptJob& job, CipherPath path, const InternalKeys& tables,
                      FeedbackRegister& feedback, std::uint8_t* data, std::size_t length, unsigned threads) {
    if (threads == 0) {
        DecryptRange(path, tables, feedback, data, length);
        return;
    }
    const std::size_t blocks = length / kBlockSize;
    const std::size_t ranges = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks));
    StartRanges(job, path, tables, feedback, data, length, ranges, false);
}

void FinishDecryptSpan(DecryptJob& job) {
    for (SmallThread& w : job.workers) JoinSmallThread(w);
    job.workers.clear();
}
