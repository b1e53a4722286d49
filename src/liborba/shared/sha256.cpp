// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 (FIPS 180-4): a plain round loop, and the SHA extensions of x86-64
// processors that have them (chosen at run time, as SHA-512 picks BMI2).
#include "sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

// Hashes a byte stream in 64-byte blocks. The context carries the chaining state, a byte count and
// a partial block: init sets them, update compresses whole blocks and keeps the remainder, and
// final pads, writes the digest and clears the context. Block work goes through compress, which
// picks one of two functions that take and leave the state in the same a..h word order, so either
// can continue from the other. Both read the round constants below.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInit[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must stay within 1..31: a shift by 32 is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t *p) {
    // Each byte is widened before its shift, since a promoted int would overflow at << 24 for
    // bytes from 0x80 up.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void compress_portable(uint32_t state[8], const uint8_t *data, size_t blocks) {
    uint32_t w[64];
    while (blocks--) {
        for (int j = 0; j < 16; j++) w[j] = load_be32(data + 4 * j);
        // Each word needs only earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
        for (int j = 16; j < 64; j++) {
            const uint32_t s0 = rotr(w[j - 15], 7) ^ rotr(w[j - 15], 18) ^ (w[j - 15] >> 3);
            const uint32_t s1 = rotr(w[j - 2], 17) ^ rotr(w[j - 2], 19) ^ (w[j - 2] >> 10);
            w[j] = w[j - 16] + s0 + w[j - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int j = 0; j < 64; j++) {
            // g ^ (e & (f ^ g)) takes the bit of f where e has a 1 and the bit of g where it has a
            // 0.
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) +
                                kRound[j] + w[j];
            // The last term is the bitwise majority of a, b and c.
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
            // The moves run from h down so that each variable is read before it is overwritten; e
            // needs the old d, and a comes last.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
        data += ORBA_SHA256_BLOCK;
    }
}


#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The SHA extensions (SHA-NI): four rounds per two instructions, the message
// schedule in four registers. State as the instructions want it: ABEF, CDGH.
__attribute__((target("sha,sse4.1"))) void compress_shani(uint32_t state[8], const uint8_t *data,
                                                          size_t blocks) {
    // Reverses the bytes within each 32-bit lane: result byte 0 takes source byte 3, turning
    // big-endian message words into native ones.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // Highest lane first, the loads give DCBA and HGFE; the shuffles make them CDAB and EFGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
    // Joins AB with EF. This has to precede the blend, which replaces EF in cdgh with CD.
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
    while (blocks--) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                                        byte_swap);
            } else {
                // w[i-4] becomes the next four words from w[i-4..i-1].
                __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                // Adds the words seven back: for i = 4 the shifted pair yields words 9..12, needed
                // by words 16..19.
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                // Adds the sigma1 terms; the upper two words depend on the lower two just made,
                // which the instruction handles itself.
                w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + 4 * i)));
            // Two rounds use the low two words of msg. The result is the new ABEF and the old ABEF
            // serves as the new CDGH, so the registers trade roles here and trade back in the
            // second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            // Brings the upper two words down for the next two rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
        data += ORBA_SHA256_BLOCK;
    }
    // Undoes the entry shuffle: FEBA and DCHG are recombined into DCBA and HGFE, the order in
    // which state is stored.
    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

// GCC's processor model, read once at start-up by its run-time library. Clang
// (of Debian 12) cannot ask for "sha" this way: its builds use the plain
// function.
bool has_shani() {
#if defined(__clang__)
    return false;
#else
    // Both are required because compress_shani is built for both; its blends are SSE4.1
    // instructions.
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
}
#else
// Lets the callers compile unchanged on other targets; has_shani() is false there, so they take
// the plain branch.
void compress_shani(uint32_t state[8], const uint8_t *data, size_t blocks) {
    compress_portable(state, data, blocks);
}
bool has_shani() { return false; }
#endif

// The processor decides; both give the same digest.
void compress(uint32_t state[8], const uint8_t *data, size_t blocks) {
    if (has_shani())
        compress_shani(state, data, blocks);
    else
        compress_portable(state, data, blocks);
}

}  // namespace

void orba_sha256_compress_for_testing(int shani, uint32_t state[8], const uint8_t *data, size_t blocks) {
    if (shani && has_shani())
        compress_shani(state, data, blocks);
    else
        compress_portable(state, data, blocks);
}

int orba_sha256_has_shani() { return has_shani() ? 1 : 0; }

void orba_sha256_init(orba_sha256_ctx *ctx) {
    // block needs no clearing, as fill = 0 marks all of it unused.
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->fill = 0;
}

void orba_sha256_update(orba_sha256_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return;
    const auto *p = static_cast<const uint8_t *>(data);
    ctx->total += len;
    if (ctx->fill) {
        // Between calls fill stays below 64. With fill = 60 and len = 10, take is 4: the block is
        // completed and compressed, and 6 bytes go on to the code below.
        size_t take = ORBA_SHA256_BLOCK - ctx->fill;
        if (take > len) take = len;
        std::memcpy(ctx->block + ctx->fill, p, take);
        ctx->fill += static_cast<uint32_t>(take);
        p += take;
        len -= take;
        if (ctx->fill < ORBA_SHA256_BLOCK) return;
        compress(ctx->state, ctx->block, 1);
        ctx->fill = 0;
    }
    const size_t blocks = len / ORBA_SHA256_BLOCK;
    if (blocks) {
        // Whole blocks are read straight from the caller's buffer, without a copy through block.
        compress(ctx->state, p, blocks);
        p += blocks * ORBA_SHA256_BLOCK;
        len -= blocks * ORBA_SHA256_BLOCK;
    }
    // Fewer than 64 bytes remain and fill is 0 here, so the copy starts at the front of block.
    if (len) {
        std::memcpy(ctx->block, p, len);
        ctx->fill = static_cast<uint32_t>(len);
    }
}

void orba_sha256_final(orba_sha256_ctx *ctx, uint8_t digest[ORBA_SHA256_DIGEST]) {
    // Padding: 0x80, zeros, then the bit length as a 64-bit big-endian number.
    const uint64_t bits = ctx->total << 3;
    // There is room for this byte because update never leaves a full block pending.
    ctx->block[ctx->fill++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message gives fill = 56 and fits in one block;
    // 56 bytes give 57, so this block is zero-filled and the length goes into another.
    if (ctx->fill > ORBA_SHA256_BLOCK - 8) {
        std::memset(ctx->block + ctx->fill, 0, ORBA_SHA256_BLOCK - ctx->fill);
        compress(ctx->state, ctx->block, 1);
        ctx->fill = 0;
    }
    std::memset(ctx->block + ctx->fill, 0, ORBA_SHA256_BLOCK - 8 - ctx->fill);
    store_be32(ctx->block + ORBA_SHA256_BLOCK - 8, uint32_t(bits >> 32));
    store_be32(ctx->block + ORBA_SHA256_BLOCK - 4, uint32_t(bits));
    compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 8; i++) store_be32(digest + 4 * i, ctx->state[i]);
    // The cleared state is not the initial one, hence the need for a new init before reuse.
    std::memset(ctx, 0, sizeof *ctx);
}

void orba_sha256(const void *data, size_t len, uint8_t digest[ORBA_SHA256_DIGEST]) {
    orba_sha256_ctx ctx;
    orba_sha256_init(&ctx);
    orba_sha256_update(&ctx, data, len);
    orba_sha256_final(&ctx, digest);
}
