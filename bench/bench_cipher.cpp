// Speed of the block transform and of bulk cipher feedback, per path (and, for decryption in
// the program's ranges on a crew, per thread count). Tables and data are pseudo-random; their
// values do not affect the speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cipher/engine.h"
#include "platform/crew.h"

namespace {

std::unique_ptr<InternalKeys> BenchTables() {
    auto tables = std::make_unique<InternalKeys>();
    std::uint32_t x = 12345;
    for (std::uint8_t& b : tables->entries) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return tables;
}

std::vector<std::uint8_t> BenchData(std::size_t length) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

CipherPath PathArg(const benchmark::State& state) {
    return state.range(0) ? CipherPath::Fast : CipherPath::Portable;
}

bool SkipUnavailable(benchmark::State& state) {
    if (CipherPathAvailable(PathArg(state))) return false;
    state.SkipWithError("path not available on this CPU or build");
    return true;
}

// The tables laid out for the fast path once, as the program does once per run; the
// engine uses the layout for these tables until the returned pointer is dropped.
struct PreparedUse {
    void operator()(PreparedTables* prepared) const {
        UsePreparedTables(nullptr, nullptr);
        delete prepared;
    }
};
using PreparedHold = std::unique_ptr<PreparedTables, PreparedUse>;

// With `prepare` false no layout is handed to the engine, so that each call of the fast
// path lays out the tables itself (and wipes its copy), as every call did before the layout
// was made once per run: the difference is that per-call cost.
PreparedHold PrepareFor(const InternalKeys& tables, bool prepare) {
    if (!prepare) return PreparedHold{};
    PreparedHold prepared{new PreparedTables};
    PrepareTables(tables, *prepared);
    UsePreparedTables(&tables, prepared.get());
    return prepared;
}

// The layout itself, made once per run.
void BM_PrepareTables(benchmark::State& state) {
    auto tables = BenchTables();
    auto prepared = std::make_unique<PreparedTables>();
    for (auto _ : state) {
        PrepareTables(*tables, *prepared);
        benchmark::DoNotOptimize(prepared->entries);
    }
}
BENCHMARK(BM_PrepareTables)->Unit(benchmark::kMicrosecond);

// Latency: each block is the image of the previous one, as in encryption. Second argument:
// the fast path's layout prepared once (1) or made in every call (0); the portable path
// reads the tables as they are. The latency per block in a span is the `block` counter of
// BM_EncryptSpan.
void BM_EncipherBlockLatency(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    const PreparedHold prepared = PrepareFor(*tables, state.range(1) != 0);
    const CipherPath path = PathArg(state);
    CipherBlock block{};
    for (auto _ : state) {
        block = EncipherBlockOn(path, *tables, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncipherBlockLatency)->ArgNames({"fast", "prepared"})->ArgsProduct({{0, 1}, {0, 1}});

// Second argument: the span's size; the program encrypts 64 KiB at a time, and a small file
// of a batch in one span. Third: the layout as in BM_EncipherBlockLatency. `block`: the
// time per 16-byte block, the serial chain of cipher feedback.
void BM_EncryptSpan(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    const PreparedHold prepared = PrepareFor(*tables, state.range(2) != 0);
    std::vector<std::uint8_t> data = BenchData(static_cast<std::size_t>(state.range(1)));
    FeedbackRegister feedback{};
    for (auto _ : state) {
        EncryptSpan(PathArg(state), *tables, feedback, data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["block"] =
        benchmark::Counter(static_cast<double>(data.size() / kBlockSize),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EncryptSpan)
    ->ArgNames({"fast", "bytes", "prepared"})
    ->ArgsProduct({{0, 1}, {4 << 10, 64 << 10, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Several files encrypted on one core as interleaved chains: second argument the chains, 1 MiB
// each, one call a round (the layout prepared once). items_per_second: blocks of all chains a
// second; `block`: the time per block of any chain, to set against BM_EncryptSpan's.
void BM_EncryptChains(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    const PreparedHold prepared = PrepareFor(*tables, true);
    const auto count = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t kChainBytes = std::size_t{1} << 20;
    std::vector<std::vector<std::uint8_t>> data(count, BenchData(kChainBytes));
    std::vector<FeedbackRegister> feedback(count);
    std::vector<ChainSpan> spans(count);
    for (std::size_t i = 0; i < count; ++i) spans[i] = ChainSpan{&feedback[i], data[i].data(), kChainBytes};
    for (auto _ : state) {
        EncryptChains(PathArg(state), *tables, spans.data(), count);
        benchmark::ClobberMemory();
    }
    const auto blocks = static_cast<std::int64_t>(count * kChainBytes / kBlockSize);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blocks);
    state.counters["block"] =
        benchmark::Counter(static_cast<double>(blocks),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EncryptChains)
    ->ArgNames({"fast", "chains"})
    ->ArgsProduct({{0, 1}, {1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

// One call on the calling thread, as a file of a batch is decrypted: 16 MiB spans,
// decrypted over and over in place.
void BM_DecryptSpan(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    std::vector<std::uint8_t> data = BenchData(std::size_t{16} << 20);
    FeedbackRegister feedback{};
    for (auto _ : state) {
        DecryptSpan(PathArg(state), *tables, feedback, data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecryptSpan)->ArgNames({"fast"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ranges a step cuts a chunk into when the program has a crew (pipeline/chunk_step.cpp).
constexpr unsigned kProgramRanges = 64;
// Crews kept for the process as the program keeps its own, one for each count measured:
// g_crews[n] has n threads.
constexpr unsigned kMaxCrew = 16;
Crew g_crews[kMaxCrew + 1];

void* CrewWorker(void* arg) {
    Crew& crew = *static_cast<Crew*>(arg);
    for (;;) {
        void* job = nullptr;
        std::size_t item = 0;
        WaitCrewItem(crew, job, item);
        RunDecryptRange((*static_cast<const std::vector<DecryptRangeWork>*>(job))[item]);
        CrewItemDone(crew);
    }
}

// A chunk decrypted as a step of the program does it: with `threads` 1 in one range on the
// calling thread (no crew, as on one core), else planned in the program's ranges, posted to
// a crew of `threads` - 1 threads, and taken by the caller too until none is left. Second
// argument: the chunk's size (the program's chunks are 4 MiB); third: `threads`. Includes
// the planning and handing out of the ranges, not the reads and the journal's work of a step.
void BM_DecryptRanges(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    std::vector<std::uint8_t> data = BenchData(static_cast<std::size_t>(state.range(1)));
    const auto threads = static_cast<unsigned>(state.range(2));
    Crew& crew = g_crews[threads - 1];
    if (threads > 1 && GrowCrew(crew, threads - 1, CrewWorker, &crew) != threads - 1) {
        state.SkipWithError("the system gave fewer threads");
        return;
    }
    FeedbackRegister feedback{};
    std::vector<DecryptRangeWork> work;
    std::vector<FeedbackRegister> entry;
    for (auto _ : state) {
        PlanDecryptRanges(work, entry, PathArg(state), *tables, feedback, data.data(), data.size(),
                          threads == 1 ? 1 : kProgramRanges);
        if (threads == 1) {
            RunDecryptRange(work[0]);
        } else {
            PostCrewJob(crew, &work, work.size());
            for (std::size_t item = 0; TakeCrewItem(crew, item);) {
                RunDecryptRange(work[item]);
                CrewItemDone(crew);
            }
            WaitCrewJob(crew);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecryptRanges)
    ->ArgNames({"fast", "bytes", "threads"})
    ->ArgsProduct({{1}, {64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20}, {1, 2, 4, 8, 15}})
    ->ArgsProduct({{0}, {16 << 20}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
