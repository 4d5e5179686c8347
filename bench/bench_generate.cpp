// Generating the whole table set from a key, and one box.
#include <benchmark/benchmark.h>

#include <memory>

#include "cipher/generate.h"

static void BM_GenerateTables(benchmark::State& state) {
    auto tables = std::make_unique<InternalKeys>();
    CipherKey key{};
    for (auto _ : state) {
        GenerateTables(key, *tables);
        benchmark::DoNotOptimize(tables->entries.data());
        // Each round gets another key, so the time is not that of one key alone; the cast wraps
        // 255 to 0.
        key[0] = static_cast<std::uint8_t>(key[0] + 1);
        key[7] = static_cast<std::uint8_t>(key[7] + 3);
    }
}
BENCHMARK(BM_GenerateTables)->Unit(benchmark::kMicrosecond);

static void BM_BuildBox(benchmark::State& state) {
    auto tables = std::make_unique<InternalKeys>();
    CipherBlock s{};
    // The factor is odd, so the bytes all differ after the cut to 8 bits: i = 4 gives 311, stored
    // as 55.
    for (unsigned i = 0; i < kBlockSize; ++i) s[i] = static_cast<std::uint8_t>(i * 73 + 19);
    for (auto _ : state) {
        BuildBox(s, 3, 5, *tables);
        benchmark::DoNotOptimize(tables->entries.data());
        s[3] = static_cast<std::uint8_t>(s[3] + 1);
    }
}
BENCHMARK(BM_BuildBox);
