// SPDX-License-Identifier: BSD-2-Clause
// Ed25519 group operations (twisted Edwards, a = -1) in extended coordinates.
#include "ge25519.h"

namespace orba::ed25519 {

namespace {

// d = -121665/121666, 2d and sqrt(-1) modulo p; the base point's x, y = 4/5
// and t = xy.
constexpr fe kD = {{0x34dca135978a3ull, 0x1a8283b156ebdull, 0x5e7a26001c029ull,
                    0x739c663a03cbbull, 0x52036cee2b6ffull}};
constexpr fe kD2 = {{0x69b9426b2f159ull, 0x35050762add7aull, 0x3cf44c0038052ull,
                     0x6738cc7407977ull, 0x2406d9dc56dffull}};
constexpr fe kSqrtM1 = {{0x61b274a0ea0b0ull, 0x0d5a5fc8f189dull, 0x7ef5e9cbd0c60ull,
                         0x78595a6804c9eull, 0x2b8324804fc1dull}};
constexpr fe kBaseX = {{0x62d608f25d51aull, 0x412a4b4f6592aull, 0x75b7171a4b31dull,
                        0x1ff60527118feull, 0x216936d3cd6e5ull}};
constexpr fe kBaseY = {{0x6666666666658ull, 0x4ccccccccccccull, 0x1999999999999ull,
                        0x3333333333333ull, 0x6666666666666ull}};
constexpr fe kBaseT = {{0x68ab3a5b7dda3ull, 0x00eea2a5eadbbull, 0x2af8df483c27eull,
                        0x332b375274732ull, 0x67875f0fd78b7ull}};

void ge_cswap(ge &p, ge &q, uint64_t bit) {
    fe_cswap(p.X, q.X, bit);
    fe_cswap(p.Y, q.Y, bit);
    fe_cswap(p.Z, q.Z, bit);
    fe_cswap(p.T, q.T, bit);
}

}  // namespace

ge ge_identity() { return ge{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

ge ge_base() { return ge{kBaseX, kBaseY, fe_one(), kBaseT}; }

// "add-2008-hwcd-3" (Hisil, Wong, Carter, Dawson), complete for a = -1 and a
// non-square d.
ge ge_add(const ge &p, const ge &q) {
    fe a = fe_mul(fe_sub(p.Y, p.X), fe_sub(q.Y, q.X));
    fe b = fe_mul(fe_add(p.Y, p.X), fe_add(q.Y, q.X));
    fe c = fe_mul(fe_mul(p.T, kD2), q.T);
    fe d = fe_mul(fe_add(p.Z, p.Z), q.Z);
    fe e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
    return ge{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// "dbl-2008-hwcd" with a = -1.
ge ge_double(const ge &p) {
    fe a = fe_sq(p.X);
    fe b = fe_sq(p.Y);
    fe c = fe_add(fe_sq(p.Z), fe_sq(p.Z));
    fe e = fe_sub(fe_sub(fe_sq(fe_add(p.X, p.Y)), a), b);
    fe g = fe_sub(b, a);          // a·X² + Y² with a = -1
    fe f = fe_sub(g, c);
    fe h = fe_neg(fe_add(a, b));  // a·X² - Y²
    return ge{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

void ge_encode(uint8_t s[32], const ge &p) {
    fe zi = fe_invert(p.Z);
    fe x = fe_mul(p.X, zi), y = fe_mul(p.Y, zi);
    fe_tobytes(s, y);
    s[31] = (uint8_t)(s[31] | (fe_isodd(x) << 7));
}

// x² = (y² - 1) / (d y² + 1); the root is u v³ (u v⁷)^((p-5)/8), times
// sqrt(-1) when that gives -x² instead (RFC 8032 section 5.1.3).
bool ge_decode(ge &p, const uint8_t s[32]) {
    const int sign = s[31] >> 7;
    fe y = fe_frombytes(s);
    fe y2 = fe_sq(y);
    fe u = fe_sub(y2, fe_one());
    fe v = fe_add(fe_mul(kD, y2), fe_one());
    fe v3 = fe_mul(fe_sq(v), v);
    fe v7 = fe_mul(fe_sq(v3), v);
    fe x = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));
    fe vx2 = fe_mul(v, fe_sq(x));
    if (!fe_equal(vx2, u)) {
        if (!fe_equal(vx2, fe_neg(u))) return false;
        x = fe_mul(x, kSqrtM1);
    }
    if (fe_iszero(x) && sign) return false;
    if (fe_isodd(x) != sign) x = fe_neg(x);
    p = ge{x, y, fe_one(), fe_mul(x, y)};
    return true;
}

// Montgomery ladder: r0 = [k >> i]P and r1 = r0 + P after the step for bit i.
ge ge_scalarmult(const ge &p, const uint8_t k[32]) {
    ge r0 = ge_identity(), r1 = p;
    for (int i = 255; i >= 0; i--) {
        const uint64_t bit = (k[i >> 3] >> (i & 7)) & 1;
        ge_cswap(r0, r1, bit);
        r1 = ge_add(r0, r1);
        r0 = ge_double(r0);
        ge_cswap(r0, r1, bit);
    }
    return r0;
}

}  // namespace orba::ed25519
