// SPDX-License-Identifier: BSD-2-Clause
// Throughput of the per-chunk primitives: the CRC-32 fast path against its
// nibble reference, and the scrambler. Run with --benchmark_filter to pick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "shared/crc32.h"
#include "shared/mixhash.h"

namespace {

constexpr size_t kChunk = 65536;

std::vector<uint8_t> chunk_data() {
    std::vector<uint8_t> v(kChunk + 8);
    std::mt19937 rng(1);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

// state.range(0) is the start offset, to see unaligned buffers too.
void BM_Crc32Fast(benchmark::State &state) {
    const auto data = chunk_data();
    const uint8_t *p = data.data() + state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(orba_crc32_part(0xFFFFFFFFu, p, kChunk));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

void BM_Crc32Nibble(benchmark::State &state) {
    const auto data = chunk_data();
    const uint8_t *p = data.data() + state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(orba_crc32_part_nibble(0xFFFFFFFFu, p, kChunk));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

void BM_Scramble(benchmark::State &state) {
    auto data = chunk_data();
    uint8_t *p = data.data() + state.range(0);
    for (auto _ : state) {
        orba_scramble(0x12345678u, 0x40000000u, p, kChunk);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

}  // namespace

BENCHMARK(BM_Crc32Fast)->Arg(0)->Arg(1);
BENCHMARK(BM_Crc32Nibble)->Arg(0);
BENCHMARK(BM_Scramble)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
