#include <algorithm>

#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

namespace {

// A span in flight: its register as two words, its next full block and how many are left.
struct Chain {
    ChainSpan* span;
    std::uint64_t lo, hi;
    std::uint8_t* next;
    std::size_t blocks;
};

// `steps` full blocks of the one chain at `chain`, on the kernel tuned for latency.
void RunAlone(const PreparedTables& prepared, Chain& chain, std::size_t steps) {
    std::uint64_t lo = chain.lo, hi = chain.hi;
    std::uint8_t* next = chain.next;
    for (std::size_t s = 0; s < steps; ++s, next += kBlockSize) {
        x86::Encipher(prepared, lo, hi);
        lo ^= x86::LoadWord(next);
        hi ^= x86::LoadWord(next + 8);
        x86::StoreWord(next, lo);
        x86::StoreWord(next + 8, hi);
    }
    chain = Chain{chain.span, lo, hi, next, chain.blocks - steps};
}

// EncipherLanes with the rounds before the last as a loop of one round of every chain: with
// EncipherLanes as it is, four chains measured 47 ns a block against 38 for this.
template <std::size_t N>
TOLVANEX_X86_INLINE void EncipherTogether(const InternalKeys& tables, __m128i (&y)[N]) {
    const std::uint8_t* boxes = tables.entries.data();
    const std::uint8_t* lastBoxes = boxes + (kRounds - 1) * kRoundSize;
#pragma GCC unroll 1
    for (; boxes != lastBoxes; boxes += kRoundSize) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < N; ++j)
            y[j] = x86::SpreadTree<0, 16>(boxes, x86::LowWord(y[j]), x86::HighWord(y[j]));
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
        const std::uint64_t lo = x86::LowWord(y[j]), hi = x86::HighWord(y[j]);
        y[j] = _mm_or_si128(
            _mm_or_si128(x86::SubstituteFour<0>(boxes, lo, hi), x86::SubstituteFour<4>(boxes, lo, hi)),
            _mm_or_si128(x86::SubstituteFour<8>(boxes, lo, hi), x86::SubstituteFour<12>(boxes, lo, hi)));
    }
}

// `steps` full blocks of each of the N chains at `chains`, a block of each in flight at a
// time on the kernel tuned for throughput: with two chains or more it beats the latency
// kernel, whose deposits all queue for one unit (docs/performance.md, "Several files on one
// core").
template <std::size_t N>
void RunTogether(const InternalKeys& tables, Chain* chains, std::size_t steps) {
    __m128i y[N];
    std::uint8_t* next[N];
    for (std::size_t j = 0; j < N; ++j) {
        y[j] = _mm_set_epi64x(static_cast<long long>(chains[j].hi), static_cast<long long>(chains[j].lo));
        next[j] = chains[j].next;
    }
    for (std::size_t s = 0; s < steps; ++s) {
        EncipherTogether(tables, y);
        for (std::size_t j = 0; j < N; ++j) {
            auto* block = reinterpret_cast<__m128i*>(next[j]);
            y[j] = _mm_xor_si128(y[j], _mm_loadu_si128(block));
            _mm_storeu_si128(block, y[j]);
            next[j] += kBlockSize;
        }
    }
    for (std::size_t j = 0; j < N; ++j)
        chains[j] =
            Chain{chains[j].span, x86::LowWord(y[j]), x86::HighWord(y[j]), next[j], chains[j].blocks - steps};
}

// A chain with no full block left: its register stored, its short last block (if any)
// enciphered, as EncryptSpanX86 ends.
void Finish(const PreparedTables& prepared, Chain& chain) {
    x86::StoreWord(chain.span->feedback->data(), chain.lo);
    x86::StoreWord(chain.span->feedback->data() + 8, chain.hi);
    const std::size_t tail = chain.span->length % kBlockSize;
    if (tail == 0) return;
    x86::Encipher(prepared, chain.lo, chain.hi);
    x86::XorTail(chain.next, tail, chain.lo, chain.hi);
}

// RunTogether on the AVX-512 rounds.
void RunWide(const InternalKeys& tables, Chain* chains, std::size_t live, std::size_t steps) {
    std::uint64_t words[2 * kMaxChains];
    std::uint8_t* next[kMaxChains];
    for (std::size_t j = 0; j < live; ++j) {
        words[2 * j] = chains[j].lo;
        words[2 * j + 1] = chains[j].hi;
        next[j] = chains[j].next;
    }
    RunChainsWideX86(tables, words, next, live, steps);
    for (std::size_t j = 0; j < live; ++j)
        chains[j] = Chain{chains[j].span, words[2 * j], words[2 * j + 1], next[j], chains[j].blocks - steps};
}

}  // namespace

void EncryptChainsX86(const InternalKeys& tables, const PreparedTables& prepared, ChainSpan* spans,
                      std::size_t count, bool wide) {
    Chain chains[kMaxChains];
    std::size_t live = 0;
    for (std::size_t i = 0; i < count && i < kMaxChains; ++i) {
        const FeedbackRegister& reg = *spans[i].feedback;
        chains[live++] = Chain{&spans[i], x86::LoadWord(reg.data()), x86::LoadWord(reg.data() + 8),
                               spans[i].data, spans[i].length / kBlockSize};
    }
    for (;;) {
        // Chains out of full blocks end here; the others close up, in their order.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < live; ++i) {
            if (chains[i].blocks == 0)
                Finish(prepared, chains[i]);
            else
                chains[kept++] = chains[i];
        }
        live = kept;
        if (live == 0) return;
        std::size_t steps = chains[0].blocks;
        for (std::size_t i = 1; i < live; ++i) steps = std::min(steps, chains[i].blocks);
        if (live > 1 && wide) {
            RunWide(tables, chains, live, steps);
            continue;
        }
        switch (live) {
            case 1: RunAlone(prepared, chains[0], steps); break;
            case 2: RunTogether<2>(tables, chains, steps); break;
            case 3: RunTogether<3>(tables, chains, steps); break;
            default: RunTogether<4>(tables, chains, steps); break;
        }
    }
}
