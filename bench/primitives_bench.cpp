// SPDX-License-Identifier: BSD-2-Clause
// Throughput of the per-chunk primitives: the CRC-32 fast path against its
// nibble reference, the scrambler, and SHA-256 (the plain block function and
// the SHA extensions) against OpenSSL's. Run with --benchmark_filter to pick.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <random>
#include <vector>

#include "shared/crc32.h"
#include "shared/mixhash.h"
#include "shared/sha256.h"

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

// Whole 64 KiB chunks through SHA-256: state.range(0) 0 the plain block
// function, 1 the SHA extensions (the plain one again without them).
void BM_Sha256Blocks(benchmark::State &state) {
    const auto data = chunk_data();
    uint32_t h[8] = {};
    for (auto _ : state) {
        orba_sha256_compress_for_testing(int(state.range(0)), h, data.data(), kChunk / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

// The baseline: OpenSSL's SHA-256 of the same chunk.
void BM_Sha256OpenSsl(benchmark::State &state) {
    const auto data = chunk_data();
    uint8_t d[32];
    for (auto _ : state) {
        SHA256(data.data(), kChunk, d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

}  // namespace

BENCHMARK(BM_Crc32Fast)->Arg(0)->Arg(1);
BENCHMARK(BM_Crc32Nibble)->Arg(0);
BENCHMARK(BM_Scramble)->Arg(0)->Arg(1);
BENCHMARK(BM_Sha256Blocks)->Arg(0)->Arg(1);
BENCHMARK(BM_Sha256OpenSsl);

BENCHMARK_MAIN();
