#include "cipher/engine.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "cipher/block.h"
#include "cipher/feedback.h"
#ifdef TOLVANEX_HAVE_X86_FAST
#include "cipher/fast_x86.h"
#endif

namespace {

// A worker for each this many bytes: handing a share of less to a thread of the crew and
// waiting for it costs about as much as deciphering it (docs/performance.md, "Figures").
constexpr std::size_t kMinBytesPerThread = std::size_t{64} * 1024;
constexpr unsigned kMaxDefaultThreads = 16;

// Set by UsePreparedTables: the tables whose layout the fast path finds ready, and that layout.
const InternalKeys* g_preparedFrom = nullptr;
const PreparedTables* g_prepared = nullptr;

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

#ifdef TOLVANEX_HAVE_X86_FAST
// The spans in groups of kMaxChains, the most the fast kernel keeps in flight; on the AVX-512
// rounds where the processor has them.
void EncryptChainGroupsX86(const InternalKeys& tables, const PreparedTables& prepared, ChainSpan* spans,
                           std::size_t count) {
    const bool wide = X86WideSupported();
    for (std::size_t first = 0; first < count; first += kMaxChains)
        EncryptChainsX86(tables, prepared, spans + first, std::min(kMaxChains, count - first), wide);
}
#endif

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

void UsePreparedTables(const InternalKeys* tables, const PreparedTables* prepared) {
    g_preparedFrom = tables;
    g_prepared = tables != nullptr ? prepared : nullptr;
}

CipherBlock EncipherBlockOn(CipherPath path, const InternalKeys& tables, CipherBlock in) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) {
        if (&tables == g_preparedFrom) return EncipherBlockX86(*g_prepared, in);
        PreparedTables own{};  // filled whole by PrepareTables
        PrepareTables(tables, own);
        const CipherBlock out = EncipherBlockX86(own, in);
        explicit_bzero(&own, sizeof own);
        return out;
    }
#endif
    (void)path;
    return EncipherBlock(tables, in);
}

void EncryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) {
        if (&tables == g_preparedFrom) {
            EncryptSpanX86(*g_prepared, feedback, data, length);
            return;
        }
        // Key material: wiped before the stack it sits on is used for anything else.
        PreparedTables own{};  // filled whole by PrepareTables
        PrepareTables(tables, own);
        EncryptSpanX86(own, feedback, data, length);
        explicit_bzero(&own, sizeof own);
        return;
    }
#endif
    (void)path;
    CryptSpanPortable(tables, feedback, false, data, length);
}

void EncryptChains(CipherPath path, const InternalKeys& tables, ChainSpan* spans, std::size_t count) {
#ifdef TOLVANEX_HAVE_X86_FAST
    if (path == CipherPath::Fast) {
        if (&tables == g_preparedFrom) {
            EncryptChainGroupsX86(tables, *g_prepared, spans, count);
            return;
        }
        // Key material: wiped before the stack it sits on is used for anything else.
        PreparedTables own{};  // filled whole by PrepareTables
        PrepareTables(tables, own);
        EncryptChainGroupsX86(tables, own, spans, count);
        explicit_bzero(&own, sizeof own);
        return;
    }
#endif
    (void)path;
    // One chain after another: the portable block transform has no idle units to fill.
    for (std::size_t i = 0; i < count; ++i)
        CryptSpanPortable(tables, *spans[i].feedback, false, spans[i].data, spans[i].length);
}

void DecryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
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

unsigned DefaultDecryptThreads(std::size_t length, unsigned cores) {
    // A thread on a lone core only takes turns with the caller.
    if (cores <= 1) return 0;
    // One core is left to the caller, which reads and writes the file meanwhile.
    const std::size_t bySize = std::max<std::size_t>(1, length / kMinBytesPerThread);
    return static_cast<unsigned>(std::min<std::size_t>({cores - 1, kMaxDefaultThreads, bySize}));
}

void PlanDecryptRanges(std::vector<DecryptRangeWork>& work, std::vector<FeedbackRegister>& entry,
                       CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback,
                       std::uint8_t* data, std::size_t length, unsigned ranges) {
    const std::size_t blocks = length / kBlockSize;
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(ranges, blocks));
    // Range t starts at start[t] (the short tail, if any, goes to the last), from the
    // ciphertext block just before it, copied before anything overwrites the data.
    std::vector<std::size_t> start(count + 1);
    for (std::size_t t = 0; t < count; ++t) start[t] = blocks * t / count * kBlockSize;
    start[count] = length;
    entry.assign(count, FeedbackRegister{});
    entry[0] = feedback;
    for (std::size_t t = 1; t < count; ++t)
        std::copy_n(data + start[t] - kBlockSize, kBlockSize, entry[t].begin());
    // The register after the span: its last full ciphertext block (or, for a span of less
    // than one block, what it held before; a short block is a file's last).
    if (blocks > 0) std::copy_n(data + (blocks - 1) * kBlockSize, kBlockSize, feedback.begin());
    work.assign(count, DecryptRangeWork{});
    for (std::size_t t = 0; t < count; ++t)
        work[t] = DecryptRangeWork{path, &tables, &entry[t], data + start[t], start[t + 1] - start[t]};
}

void RunDecryptRange(const DecryptRangeWork& work) {
    DecryptSpan(work.path, *work.tables, *work.entry, work.data, work.length);
}
