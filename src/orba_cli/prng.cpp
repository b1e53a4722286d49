// SPDX-License-Identifier: BSD-2-Clause
// The programs' process-wide random generator: the writer library's ISAAC-style
// generator (orbawr_prng), seeded once from the system's source or, when
// that fails, from the process id and the clock.
#include "prng.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "orba/orbawrite.h"

namespace {

constexpr size_t kWords = 256;
constexpr size_t kSeedBytes = (kWords + 3) * 4;  // M, then A, B and K

// The writer library's generator (orbawr_prng), plus whether and how it
// was seeded.
struct prng_state {
    orbawr_prng g;
    bool seeded, strong;
};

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

    uint32_t w[kWords + 3];
    uint64_t x = (uint64_t)h1 << 32 | h2;
    for (uint32_t &v : w) v = (uint32_t)splitmix64(x);
    orbawr_prng tmp;
    orbawr_prng_seed(&tmp, w);
    orbawr_prng_fill(&tmp, seed, kSeedBytes);
    std::memset(&tmp, 0, sizeof tmp);
    std::memset(w, 0, sizeof w);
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
    orbawr_prng_seed(&s.g, w);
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
    orbawr_prng_fill(&g_state.g, buf, n);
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
    return g_state.g.K;
}
