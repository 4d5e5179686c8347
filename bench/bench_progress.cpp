// The rows that every block adds to the console stream when it is not a terminal.
#include <benchmark/benchmark.h>

#include <memory>

#include "run/progress.h"

static void BM_ProgressRows(benchmark::State& state) {
    constexpr std::size_t kSpan = std::size_t{16} << 14;  // the rows of one batch
    const auto buffer = std::make_unique<char[]>(ProgressRowsCapacity(kSpan));
    std::int64_t start = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PutProgressRows(buffer.get(), start, kSpan, true));
        benchmark::ClobberMemory();
        start = (start + static_cast<std::int64_t>(kSpan)) % 900000000;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSpan / 16));
}
BENCHMARK(BM_ProgressRows);
