// SPDX-License-Identifier: BSD-2-Clause
// Field arithmetic modulo 2^255 - 19 with 51-bit limbs and 128-bit products.
#include "fe25519.h"

#include <cstring>

namespace orba::ed25519 {

namespace {

constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;
using u128 = unsigned __int128;

// Brings every limb below 2^51 plus a small excess in limb 0; the carry out
// of the top limb re-enters limb 0 times 19, since 2^255 = 19 (mod p).
fe carry(fe h) {
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    c = h.v[4] >> 51; h.v[4] &= kMask51; h.v[0] += c * 19;
    return h;
}

uint64_t load64_le(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

}  // namespace

fe fe_add(const fe &a, const fe &b) {
    fe r;
    for (int i = 0; i < 5; i++) r.v[i] = a.v[i] + b.v[i];
    return carry(r);
}

// a - b + 4p keeps every limb positive for inputs below 2^52.
fe fe_sub(const fe &a, const fe &b) {
    constexpr uint64_t four_p0 = 4 * ((uint64_t(1) << 51) - 19);
    constexpr uint64_t four_pi = 4 * ((uint64_t(1) << 51) - 1);
    fe r;
    r.v[0] = a.v[0] + four_p0 - b.v[0];
    for (int i = 1; i < 5; i++) r.v[i] = a.v[i] + four_pi - b.v[i];
    return carry(r);
}

fe fe_neg(const fe &a) { return fe_sub(fe_zero(), a); }

fe fe_mul(const fe &a, const fe &b) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    // Products that land at 2^255 and above wrap around times 19.
    const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
    u128 t0 = (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
    u128 t1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
    u128 t2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
    u128 t3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
    u128 t4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;

    fe r;
    t1 += (uint64_t)(t0 >> 51); r.v[0] = (uint64_t)t0 & kMask51;
    t2 += (uint64_t)(t1 >> 51); r.v[1] = (uint64_t)t1 & kMask51;
    t3 += (uint64_t)(t2 >> 51); r.v[2] = (uint64_t)t2 & kMask51;
    t4 += (uint64_t)(t3 >> 51); r.v[3] = (uint64_t)t3 & kMask51;
    uint64_t c = (uint64_t)(t4 >> 51); r.v[4] = (uint64_t)t4 & kMask51;
    r.v[0] += c * 19;
    c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
    return r;
}

fe fe_sq(const fe &a) { return fe_mul(a, a); }

namespace {

// a^e for a public exponent e (32 bytes, little-endian), by squaring and
// multiplying from the top bit down.
fe pow_public(const fe &a, const uint8_t e[32]) {
    fe r = fe_one();
    for (int i = 254; i >= 0; i--) {
        r = fe_sq(r);
        if ((e[i >> 3] >> (i & 7)) & 1) r = fe_mul(r, a);
    }
    return r;
}

// p - 2 and (p - 5) / 8, little-endian.
constexpr uint8_t kPminus2[32] = {
    0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr uint8_t kPminus5div8[32] = {
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};

}  // namespace

fe fe_invert(const fe &a) { return pow_public(a, kPminus2); }
fe fe_pow22523(const fe &a) { return pow_public(a, kPminus5div8); }

fe fe_frombytes(const uint8_t s[32]) {
    fe r;
    r.v[0] = load64_le(s) & kMask51;
    r.v[1] = (load64_le(s + 6) >> 3) & kMask51;
    r.v[2] = (load64_le(s + 12) >> 6) & kMask51;
    r.v[3] = (load64_le(s + 19) >> 1) & kMask51;
    r.v[4] = (load64_le(s + 24) >> 12) & kMask51;
    return r;
}

void fe_tobytes(uint8_t s[32], const fe &a) {
    fe h = carry(carry(a));  // now every limb is below 2^51 and h < 2^255 + 19·small
    // q = 1 exactly when h >= p: h + 19 carries out of bit 255.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    h.v[4] &= kMask51;  // drops the 2^255 of h + 19 - p

    // Pack 5 x 51 bits into 4 x 64 bits.
    uint64_t w[4] = {
        h.v[0] | (h.v[1] << 51),
        (h.v[1] >> 13) | (h.v[2] << 38),
        (h.v[2] >> 26) | (h.v[3] << 25),
        (h.v[3] >> 39) | (h.v[4] << 12),
    };
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++) s[8 * i + j] = (uint8_t)(w[i] >> (8 * j));
}

bool fe_iszero(const fe &a) {
    uint8_t s[32];
    fe_tobytes(s, a);
    uint8_t acc = 0;
    for (uint8_t b : s) acc |= b;
    return acc == 0;
}

int fe_isodd(const fe &a) {
    uint8_t s[32];
    fe_tobytes(s, a);
    return s[0] & 1;
}

bool fe_equal(const fe &a, const fe &b) { return fe_iszero(fe_sub(a, b)); }

void fe_cswap(fe &a, fe &b, uint64_t bit) {
    const uint64_t mask = 0 - bit;
    for (int i = 0; i < 5; i++) {
        uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

}  // namespace orba::ed25519
