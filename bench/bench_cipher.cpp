// Speed of the block transform and of bulk cipher feedback, per path (and per thread count
// for decryption). Tables and data are pseudo-random; their values do not affect the speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cipher/engine.h"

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

// Second argument: threads. 16 MiB spans, decrypted over and over in place.
void BM_DecryptSpan(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    std::vector<std::uint8_t> data = BenchData(std::size_t{16} << 20);
    const auto threads = static_cast<unsigned>(state.range(1));
    FeedbackRegister feedback{};
    for (auto _ : state) {
        DecryptSpan(PathArg(state), *tables, feedback, data.data(), data.size(), threads);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecryptSpan)
    ->ArgNames({"fast", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where threads start to pay: one span of the given size (a program chunk is 1 MiB), with
// the given thread count; includes starting and joining the threads.
void BM_DecryptSmallSpan(benchmark::State& state) {
    if (SkipUnavailable(state)) return;
    auto tables = BenchTables();
    std::vector<std::uint8_t> data = BenchData(static_cast<std::size_t>(state.range(1)));
    const auto threads = static_cast<unsigned>(state.range(2));
    FeedbackRegister feedback{};
    for (auto _ : state) {
        DecryptSpan(PathArg(state), *tables, feedback, data.data(), data.size(), threads);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecryptSmallSpan)
    ->ArgNames({"fast", "bytes", "threads"})
    ->ArgsProduct({{1}, {64 << 10, 256 << 10, 1 << 20}, {1, 2, 4, 8, 15}})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
