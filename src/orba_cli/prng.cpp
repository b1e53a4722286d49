// SPDX-License-Identifier: BSD-2-Clause
// ISAAC-style generator: 256 state words, 256 output words handed out as
// bytes (least significant first), accumulators A and B, pass counter K.
// Unlike the published ISAAC, the mixing steps rotate instead of shifting,
// A and B are combined by XOR, and the output adds A to the old word.
#include "prng.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr size_t kWords = 256;
constexpr uint32_t kPassBytes = kWords * 4;
constexpr size_t kSeedBytes = (kWords + 3) * 4;  // M, then A, B and K

struct prng_state {
    uint32_t M[kWords];
    uint32_t R[kWords];
    uint32_t A, B, K;
    uint32_t remaining;  // bytes of R not yet handed out
    bool seeded, strong;
};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One generation pass: a new R and remaining = 1024.
void prng_refill(prng_state &s) {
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

void hand_out(prng_state &s, uint8_t *out, size_t n) {
    while (n) {
        uint32_t take = s.remaining < n ? s.remaining : (uint32_t)n;
        for (uint32_t j = kPassBytes - s.remaining, end = j + take; j < end; j++)
            *out++ = (uint8_t)(s.R[j / 4] >> (8 * (j % 4)));
        s.remaining -= take;
        n -= take;
        if (s.remaining == 0) prng_refill(s);
    }
}

bool read_urandom(uint8_t *buf, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    return got == n;
}

// The operating system's cryptographic source: all n bytes or failure.
bool system_source(void *buf, size_t n) {
    auto *p = static_cast<uint8_t *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return read_urandom(p, n);
        got += (size_t)r;
    }
    return true;
}

// Low 32 bits of the local time as a file time (100 ns units since 1601),
// or a millisecond tick when the local time is not available.
uint32_t clock_word() {
    timespec now{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &now) == 0 && localtime_r(&now.tv_sec, &local)) {
        const int64_t secs = (int64_t)now.tv_sec + local.tm_gmtoff + 11644473600ll;
        return (uint32_t)(secs * 10000000ll + now.tv_nsec / 100);
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

uint64_t splitmix64(uint64_t &x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Multiply, xor-shift and add steps that spread both inputs over all bits.
uint32_t mix_words(uint32_t x, uint32_t y, uint32_t m1, uint32_t m2, uint32_t m3) {
    uint32_t h = x * m1;
    h ^= h >> 15;
    h += y * m2;
    h ^= h >> 13;
    h *= m3;
    return h ^ (h >> 16);
}

// The weak seed: process id and clock mixed into a temporary generator of
// the same kind, whose output is the seed.
void fallback_seed(uint8_t seed[kSeedBytes]) {
    const uint32_t pid = (uint32_t)getpid(), t = clock_word();
    const uint32_t h1 = mix_words(pid, t, 0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du);
    const uint32_t h2 = mix_words(t, pid, 0x27D4EB2Fu, 0x165667B1u, 0x85EBCA6Bu);

    prng_state tmp{};
    uint64_t x = (uint64_t)h1 << 32 | h2;
    for (size_t i = 0; i < kWords; i++) tmp.M[i] = (uint32_t)splitmix64(x);
    tmp.A = (uint32_t)splitmix64(x);
    tmp.B = (uint32_t)splitmix64(x);
    tmp.K = (uint32_t)splitmix64(x);
    prng_refill(tmp);
    prng_refill(tmp);
    hand_out(tmp, seed, kSeedBytes);
    std::memset(&tmp, 0, sizeof tmp);
}

prng_state g_state;
std::atomic<uint32_t> g_lock{0};
bool (*g_source)(void *, size_t) = system_source;

void prng_seed(prng_state &s) {
    std::memset(&s, 0, sizeof s);
    uint8_t seed[kSeedBytes];
    s.strong = g_source(seed, kSeedBytes);
    if (!s.strong) fallback_seed(seed);
    uint32_t w[kWords + 3];
    for (size_t i = 0; i < kWords + 3; i++)
        w[i] = (uint32_t)seed[4 * i] | (uint32_t)seed[4 * i + 1] << 8 |
               (uint32_t)seed[4 * i + 2] << 16 | (uint32_t)seed[4 * i + 3] << 24;
    for (size_t i = 0; i < kWords; i++) s.M[i] ^= w[i];
    s.A ^= w[kWords];
    s.B ^= w[kWords + 1];
    s.K ^= w[kWords + 2];
    prng_refill(s);
    prng_refill(s);
    s.seeded = true;
    std::memset(seed, 0, sizeof seed);
    std::memset(w, 0, sizeof w);
}

// The spin lock: compare-and-swap 0 -> 1 to take it, 1 -> 0 to release it.
class spin_guard {
public:
    spin_guard() {
        uint32_t expected = 0;
        while (!g_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            expected = 0;
    }
    ~spin_guard() {
        uint32_t expected = 1;
        g_lock.compare_exchange_strong(expected, 0, std::memory_order_release);
    }
    spin_guard(const spin_guard &) = delete;
    spin_guard &operator=(const spin_guard &) = delete;
};

}  // namespace

void prng_fill(void *buf, size_t n) {
    if (!buf || n == 0) return;
    spin_guard lock;
    if (!g_state.seeded) prng_seed(g_state);
    hand_out(g_state, static_cast<uint8_t *>(buf), n);
}

int prng_is_seed_strong() {
    spin_guard lock;
    if (!g_state.seeded) prng_seed(g_state);
    return g_state.strong ? 1 : 0;
}

void prng_set_system_source_for_testing(bool (*source)(void *buf, size_t n)) {
    spin_guard lock;
    g_source = source ? source : system_source;
}

void prng_reset_for_testing() {
    spin_guard lock;
    std::memset(&g_state, 0, sizeof g_state);
}

uint32_t prng_pass_counter_for_testing() {
    spin_guard lock;
    return g_state.K;
}

void prng_fill_from_seed(const void *seed, size_t seed_len, void *out, size_t n) {
    // Two FNV-1a lanes over the seed, spread over the seed words.
    uint64_t h1 = 0xCBF29CE484222325ull, h2 = 0x84222325CBF29CE4ull;
    const auto *p = static_cast<const uint8_t *>(seed);
    for (size_t i = 0; i < seed_len; i++) {
        h1 = (h1 ^ p[i]) * 0x100000001B3ull;
        h2 = (h2 ^ p[i]) * 0x1000193ull + 0x9E3779B97F4A7C15ull;
    }
    prng_state s{};
    uint64_t x = h1, y = h2;
    for (size_t i = 0; i < kWords; i++) s.M[i] = (uint32_t)(splitmix64(x) ^ (splitmix64(y) >> 32));
    s.A = (uint32_t)splitmix64(x);
    s.B = (uint32_t)splitmix64(x);
    s.K = (uint32_t)splitmix64(x);
    prng_refill(s);
    prng_refill(s);
    hand_out(s, static_cast<uint8_t *>(out), n);
    std::memset(&s, 0, sizeof s);
}
