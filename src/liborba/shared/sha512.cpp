// SPDX-License-Identifier: BSD-2-Clause
// SHA-512 (FIPS 180-4). The rounds are unrolled sixteen at a time with the
// working variables renamed instead of moved, and the message schedule lives
// in a 16-word ring, so everything stays in registers.
#include "sha512.h"

#include <cstring>

// The vector and BMI2 paths: x86-64 with GCC or Clang.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORBA_SHA_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

constexpr uint64_t kInit[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void store_be64(uint8_t *p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline uint64_t choose(uint64_t e, uint64_t f, uint64_t g) { return g ^ (e & (f ^ g)); }

inline uint64_t small_sigma0(uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }

// One round; the caller rotates the roles of a..h instead of moving values.
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and a ^ b of this round is b ^ c
// of the next, so it is carried in ab/bc.
#define ORBA_SHA_ROUND(a, b, c, d, e, f, g, h, k, w)                    \
    do {                                                                \
        uint64_t t1 = (h) + big_sigma1(e) + choose(e, f, g) + (k) + (w); \
        ab = (a) ^ (b);                                                 \
        uint64_t t2 = big_sigma0(a) + ((b) ^ (ab & bc));                \
        bc = ab;                                                        \
        (d) += t1;                                                      \
        (h) = t1 + t2;                                                  \
    } while (0)

// Sixteen rounds starting at round i (a multiple of 16), with W(j) the
// message word of round i + j; the ring index j is a constant.
// K(n) is the constant of round n (0 where W already holds it).
#define ORBA_SHA_EIGHT(i, j, W, K)                                                 \
    do {                                                                           \
        ORBA_SHA_ROUND(a, b, c, d, e, f, g, h, K((i) + (j) + 0), W((j) + 0));      \
        ORBA_SHA_ROUND(h, a, b, c, d, e, f, g, K((i) + (j) + 1), W((j) + 1));      \
        ORBA_SHA_ROUND(g, h, a, b, c, d, e, f, K((i) + (j) + 2), W((j) + 2));      \
        ORBA_SHA_ROUND(f, g, h, a, b, c, d, e, K((i) + (j) + 3), W((j) + 3));      \
        ORBA_SHA_ROUND(e, f, g, h, a, b, c, d, K((i) + (j) + 4), W((j) + 4));      \
        ORBA_SHA_ROUND(d, e, f, g, h, a, b, c, K((i) + (j) + 5), W((j) + 5));      \
        ORBA_SHA_ROUND(c, d, e, f, g, h, a, b, K((i) + (j) + 6), W((j) + 6));      \
        ORBA_SHA_ROUND(b, c, d, e, f, g, h, a, K((i) + (j) + 7), W((j) + 7));      \
    } while (0)
#define ORBA_SHA_SIXTEEN(i, W, K)   \
    do {                            \
        ORBA_SHA_EIGHT(i, 0, W, K); \
        ORBA_SHA_EIGHT(i, 8, W, K); \
    } while (0)
#define ORBA_SHA_K(n) kRound[n]
#define ORBA_SHA_NO_K(n) 0

// Rounds 0..15 take the block's words as they are; later rounds extend the
// schedule in a 16-word ring, w[j] becoming the word of round i + j.
#define ORBA_SHA_W_LOAD(j) w[j]
#define ORBA_SHA_W_NEXT(j)                                                  \
    (w[(j) & 15] += small_sigma1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + \
                    small_sigma0(w[((j) + 1) & 15]))

#if defined(__GNUC__) || defined(__clang__)
#define ORBA_SHA_INLINE inline __attribute__((always_inline))
#else
#define ORBA_SHA_INLINE inline
#endif

ORBA_SHA_INLINE void compress_blocks(uint64_t state[8], const uint8_t *data, size_t blocks) {
    uint64_t w[16];
    while (blocks--) {
        for (int j = 0; j < 16; j++) w[j] = load_be64(data + 8 * j);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t ab, bc = b ^ c;
        ORBA_SHA_SIXTEEN(0, ORBA_SHA_W_LOAD, ORBA_SHA_K);
        for (int i = 16; i < 80; i += 16) ORBA_SHA_SIXTEEN(i, ORBA_SHA_W_NEXT, ORBA_SHA_K);
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
        data += ORBA_SHA512_BLOCK;
    }
}

#ifdef ORBA_SHA_X86
// The rounds of one block whose message words, with the round constants
// added, were computed ahead into wk[0..79].
ORBA_SHA_INLINE void rounds_from_schedule(uint64_t state[8], const uint64_t wk[80]) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t ab, bc = b ^ c;
#define ORBA_SHA_W_AHEAD(j) wk[i + (j)]
    for (int i = 0; i < 80; i += 16) ORBA_SHA_SIXTEEN(i, ORBA_SHA_W_AHEAD, ORBA_SHA_NO_K);
#undef ORBA_SHA_W_AHEAD
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}
#endif

// The rounds are mostly rotations; BMI2's rorx rotates into a fresh
// register, saving a move per rotation (about a fifth of the time). The
// message schedule is a third of the rest: with AVX2 it is computed for two
// blocks at once, four words per instruction (each 128-bit lane holds two
// words of one block), in the gaps of the previous two blocks' rounds, which
// wait on each other and leave the vector unit idle. The same results on
// every path; the processor picks, so the library still runs on any x86-64.
// (At -O3 GCC 12 vectorizes the 8-word load loop in a way that costs a
// third of the speed; it is unrolled instead.)
#ifdef ORBA_SHA_X86
__attribute__((target("bmi2"))) void compress_bmi2(uint64_t state[8], const uint8_t *data,
                                                   size_t blocks) {
    compress_blocks(state, data, blocks);
}

#define ORBA_SHA_AVX2 __attribute__((target("avx2,bmi2")))
#if defined(__clang__)
#define ORBA_SHA_UNROLL _Pragma("clang loop unroll(full)")
#else
#define ORBA_SHA_UNROLL _Pragma("GCC unroll 16")
#endif

// The 64-bit shifts take constant counts, so these are macros.
#define ORBA_SHA_V_ROR(x, n) _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - (n)))
#define ORBA_SHA_V_SIGMA0(x) \
    _mm256_xor_si256(_mm256_xor_si256(ORBA_SHA_V_ROR(x, 1), _mm256_shuffle_epi8(x, ror8)), _mm256_srli_epi64(x, 7))
#define ORBA_SHA_V_SIGMA1(x) \
    _mm256_xor_si256(_mm256_xor_si256(ORBA_SHA_V_ROR(x, 19), ORBA_SHA_V_ROR(x, 61)), _mm256_srli_epi64(x, 6))

// x[j] holds message words 2j and 2j + 1 (in a ring of 8 as the schedule
// advances): those of the block at p in the low lane, of q in the high one.
ORBA_SHA_AVX2 ORBA_SHA_INLINE void load_two(__m256i x[8], const uint8_t *p, const uint8_t *q) {
    const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    ORBA_SHA_UNROLL
    for (int j = 0; j < 8; j++) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * j));
        x[j] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    }
}

// Step s of the schedule of two blocks: W + K of rounds 2s and 2s + 1 into
// wp and wq; then, while words are still to come, words 2s + 16 and 2s + 17
// join the ring as x[7] and the others move down. (The moves cost nothing;
// a ring indexed by constants would need every step's code written out,
// which makes the loop too big for the instruction cache.)
ORBA_SHA_AVX2 ORBA_SHA_INLINE void schedule_step(__m256i x[8], int s, uint64_t *wp, uint64_t *wq) {
    const __m256i ror8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
                                          1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    const int t = 2 * s;
    const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + t)));
    const __m256i wk = _mm256_add_epi64(x[0], k);
    _mm_store_si128(reinterpret_cast<__m128i *>(wp + t), _mm256_castsi256_si128(wk));
    _mm_store_si128(reinterpret_cast<__m128i *>(wq + t), _mm256_extracti128_si256(wk, 1));
    if (t >= 64) {
        x[0] = x[1], x[1] = x[2], x[2] = x[3], x[3] = x[4], x[4] = x[5], x[5] = x[6], x[6] = x[7];
        return;
    }
    const __m256i w1 = _mm256_alignr_epi8(x[1], x[0], 8);
    const __m256i w9 = _mm256_alignr_epi8(x[5], x[4], 8);
    const __m256i next = _mm256_add_epi64(_mm256_add_epi64(x[0], ORBA_SHA_V_SIGMA0(w1)),
                                          _mm256_add_epi64(w9, ORBA_SHA_V_SIGMA1(x[7])));
    x[0] = x[1], x[1] = x[2], x[2] = x[3], x[3] = x[4], x[4] = x[5], x[5] = x[6], x[6] = x[7];
    x[7] = next;
}

// The rounds of one block from wk while steps first .. first + 19 of the
// schedule of the next two blocks (loaded in x) go into np and nq, one
// after every four rounds, so that the vector unit works while the rounds
// wait on each other.
ORBA_SHA_AVX2 ORBA_SHA_INLINE void rounds_scheduling(uint64_t state[8], const uint64_t wk[80], __m256i x[8],
                                                      int first, uint64_t *np, uint64_t *nq) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t ab, bc = b ^ c;
    for (int i = 0; i < 80; i += 8, first += 2) {
        ORBA_SHA_ROUND(a, b, c, d, e, f, g, h, 0, wk[i + 0]);
        ORBA_SHA_ROUND(h, a, b, c, d, e, f, g, 0, wk[i + 1]);
        ORBA_SHA_ROUND(g, h, a, b, c, d, e, f, 0, wk[i + 2]);
        schedule_step(x, first, np, nq);
        ORBA_SHA_ROUND(f, g, h, a, b, c, d, e, 0, wk[i + 3]);
        ORBA_SHA_ROUND(e, f, g, h, a, b, c, d, 0, wk[i + 4]);
        ORBA_SHA_ROUND(d, e, f, g, h, a, b, c, 0, wk[i + 5]);
        ORBA_SHA_ROUND(c, d, e, f, g, h, a, b, 0, wk[i + 6]);
        schedule_step(x, first + 1, np, nq);
        ORBA_SHA_ROUND(b, c, d, e, f, g, h, a, 0, wk[i + 7]);
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

#undef ORBA_SHA_V_SIGMA1
#undef ORBA_SHA_V_SIGMA0
#undef ORBA_SHA_V_ROR

// Blocks in pairs: the first pair's schedule ahead, then each pair's
// rounds, which carry the next pair's schedule.
ORBA_SHA_AVX2 void compress_avx2(uint64_t state[8], const uint8_t *data, size_t blocks) {
    alignas(16) uint64_t w[2][2][80];  // [pair parity][block of the pair][round]
    const size_t pairs = blocks / 2;
    __m256i x[8];
    if (pairs) {
        load_two(x, data, data + ORBA_SHA512_BLOCK);
        for (int step = 0; step < 40; step++) schedule_step(x, step, w[0][0], w[0][1]);
    }
    for (size_t i = 0; i < pairs; i++) {
        uint64_t(*const cur)[80] = w[i & 1], (*const nxt)[80] = w[(i + 1) & 1];
        if (i + 1 < pairs) {
            const uint8_t *next = data + 2 * ORBA_SHA512_BLOCK;
            load_two(x, next, next + ORBA_SHA512_BLOCK);
            rounds_scheduling(state, cur[0], x, 0, nxt[0], nxt[1]);
            rounds_scheduling(state, cur[1], x, 20, nxt[0], nxt[1]);
        } else {
            rounds_from_schedule(state, cur[0]);
            rounds_from_schedule(state, cur[1]);
        }
        data += 2 * ORBA_SHA512_BLOCK;
    }
    if (blocks & 1) compress_blocks(state, data, 1);
}

// GCC's and Clang's processor model, read once at start-up by their
// run-time library.
bool has_bmi2() { return __builtin_cpu_supports("bmi2"); }
bool has_avx2() { return __builtin_cpu_supports("avx2") && has_bmi2(); }

void compress_on(int path, uint64_t state[8], const uint8_t *data, size_t blocks) {
    if (path >= ORBA_SHA512_PATH_AVX2 && blocks >= 2 && has_avx2())
        compress_avx2(state, data, blocks);
    else if (path >= ORBA_SHA512_PATH_BMI2 && has_bmi2())
        compress_bmi2(state, data, blocks);
    else
        compress_blocks(state, data, blocks);
}
#else
bool has_bmi2() { return false; }
bool has_avx2() { return false; }

void compress_on(int, uint64_t state[8], const uint8_t *data, size_t blocks) {
    compress_blocks(state, data, blocks);
}
#endif

// The processor decides; every path gives the same digest.
void compress(uint64_t state[8], const uint8_t *data, size_t blocks) {
    compress_on(ORBA_SHA512_PATH_AVX2, state, data, blocks);
}

#undef ORBA_SHA_W_NEXT
#undef ORBA_SHA_W_LOAD
#undef ORBA_SHA_NO_K
#undef ORBA_SHA_K
#undef ORBA_SHA_SIXTEEN
#undef ORBA_SHA_EIGHT
#undef ORBA_SHA_ROUND
#undef ORBA_SHA_INLINE

}  // namespace

int orba_sha512_best_path() {
    return has_avx2() ? ORBA_SHA512_PATH_AVX2 : has_bmi2() ? ORBA_SHA512_PATH_BMI2 : ORBA_SHA512_PATH_PLAIN;
}

void orba_sha512_compress_for_testing(int path, uint64_t state[8], const uint8_t *data, size_t blocks) {
    compress_on(path, state, data, blocks);
}

void orba_sha512_init(orba_sha512_ctx *ctx) {
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->fill = 0;
}

void orba_sha512_update(orba_sha512_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return;  // data may then be null
    const auto *p = static_cast<const uint8_t *>(data);
    ctx->total += len;
    if (ctx->fill) {
        size_t take = ORBA_SHA512_BLOCK - ctx->fill;
        if (take > len) take = len;
        std::memcpy(ctx->block + ctx->fill, p, take);
        ctx->fill += static_cast<uint32_t>(take);
        p += take;
        len -= take;
        if (ctx->fill < ORBA_SHA512_BLOCK) return;
        compress(ctx->state, ctx->block, 1);
        ctx->fill = 0;
    }
    size_t blocks = len / ORBA_SHA512_BLOCK;
    if (blocks) {
        compress(ctx->state, p, blocks);
        p += blocks * ORBA_SHA512_BLOCK;
        len -= blocks * ORBA_SHA512_BLOCK;
    }
    if (len) {
        std::memcpy(ctx->block, p, len);
        ctx->fill = static_cast<uint32_t>(len);
    }
}

void orba_sha512_final(orba_sha512_ctx *ctx, uint8_t digest[ORBA_SHA512_DIGEST]) {
    // Padding: 0x80, zeros, then the bit length as a 128-bit big-endian
    // number (its high half is always 0 for a 64-bit byte count below 2^61).
    uint64_t bits_hi = ctx->total >> 61;
    uint64_t bits_lo = ctx->total << 3;
    ctx->block[ctx->fill++] = 0x80;
    if (ctx->fill > ORBA_SHA512_BLOCK - 16) {
        std::memset(ctx->block + ctx->fill, 0, ORBA_SHA512_BLOCK - ctx->fill);
        compress(ctx->state, ctx->block, 1);
        ctx->fill = 0;
    }
    std::memset(ctx->block + ctx->fill, 0, ORBA_SHA512_BLOCK - 16 - ctx->fill);
    store_be64(ctx->block + ORBA_SHA512_BLOCK - 16, bits_hi);
    store_be64(ctx->block + ORBA_SHA512_BLOCK - 8, bits_lo);
    compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 8; i++) store_be64(digest + 8 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void orba_sha512(const void *data, size_t len, uint8_t digest[ORBA_SHA512_DIGEST]) {
    orba_sha512_ctx ctx;
    orba_sha512_init(&ctx);
    orba_sha512_update(&ctx, data, len);
    orba_sha512_final(&ctx, digest);
}
