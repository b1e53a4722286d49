// SPDX-License-Identifier: BSD-2-Clause
// The ISAAC-style generator: 256 state words, 256 output words handed out as
// bytes (least significant first), accumulators A and B, pass counter K.
// Unlike the published ISAAC, the mixing steps rotate instead of shifting,
// A and B are combined by XOR, and the output adds A to the old word.
#include <cstring>

#include "wr_internal.h"

namespace {

constexpr size_t kWords = 256;
constexpr uint32_t kPassBytes = kWords * 4;

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One generation pass: a new R and remaining = 1024.
void refill(orbawr_prng &s) {
    s.K += 1;
    s.B += s.K;
    uint32_t a = s.A, b = s.B;
    for (size_t i = 0; i < kWords; i++) {
        const uint32_t x = s.M[i];
        switch (i & 3) {
        case 0: a ^= rotl(a, 13); break;
        case 1: a ^= rotl(a, 26); break;
        case 2: a ^= rotl(a, 2); break;
        default: a ^= rotl(a, 16); break;
        }
        a += s.M[(i + 128) & 255];
        const uint32_t y = (a ^ b) + s.M[(x >> 2) & 255];
        s.M[i] = y;
        b = (x + a) ^ s.M[(y >> 10) & 255];
        s.R[i] = b;
    }
    s.A = a;
    s.B = b;
    s.remaining = kPassBytes;
}

uint64_t splitmix64(uint64_t &x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Two FNV-1a lanes over the seed, spread over the seed words.
void orba::seed_hash_begin(orbawr_repro_key &k) {
    k.h1 = 0xCBF29CE484222325ull;
    k.h2 = 0x84222325CBF29CE4ull;
}

void orba::seed_hash(orbawr_repro_key &k, const void *seed, size_t len) {
    const auto *p = static_cast<const uint8_t *>(seed);
    for (size_t i = 0; i < len; i++) {
        k.h1 = (k.h1 ^ p[i]) * 0x100000001B3ull;
        k.h2 = (k.h2 ^ p[i]) * 0x1000193ull + 0x9E3779B97F4A7C15ull;
    }
}

void orba::fill_from_seed_hash(const orbawr_repro_key &k, void *out, size_t n) {
    uint32_t w[kWords + 3];
    uint64_t x = k.h1, y = k.h2;
    for (size_t i = 0; i < kWords; i++) w[i] = uint32_t(splitmix64(x) ^ (splitmix64(y) >> 32));
    w[kWords] = uint32_t(splitmix64(x));
    w[kWords + 1] = uint32_t(splitmix64(x));
    w[kWords + 2] = uint32_t(splitmix64(x));
    orbawr_prng g;
    orbawr_prng_seed(&g, w);
    orbawr_prng_fill(&g, out, n);
    std::memset(&g, 0, sizeof g);
    std::memset(w, 0, sizeof w);
}

extern "C" {

void orbawr_prng_seed(orbawr_prng *g, const uint32_t words[259]) {
    std::memset(g, 0, sizeof *g);
    for (size_t i = 0; i < kWords; i++) g->M[i] = words[i];
    g->A = words[kWords];
    g->B = words[kWords + 1];
    g->K = words[kWords + 2];
    refill(*g);
    refill(*g);
}

void orbawr_prng_fill(orbawr_prng *g, void *out, size_t n) {
    if (!out) return;
    auto *p = static_cast<uint8_t *>(out);
    while (n) {
        const uint32_t take = g->remaining < n ? g->remaining : uint32_t(n);
        for (uint32_t j = kPassBytes - g->remaining, end = j + take; j < end; j++)
            *p++ = uint8_t(g->R[j / 4] >> (8 * (j % 4)));
        g->remaining -= take;
        n -= take;
        if (g->remaining == 0) refill(*g);
    }
}

void orbawr_fill_from_seed(const void *seed, size_t seed_len, void *out, size_t n) {
    orbawr_repro_key k;
    seed_hash_begin(k);
    seed_hash(k, seed, seed_len);
    fill_from_seed_hash(k, out, n);
}

}  // extern "C"
