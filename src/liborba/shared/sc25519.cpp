// SPDX-License-Identifier: BSD-2-Clause
// Scalar arithmetic modulo L. Reduction is long division in binary: L shifted
// left is subtracted wherever it fits, from the top shift down, with masked
// selection so that the work does not depend on the value. It runs a few
// times per signature, so clarity wins over speed here.
#include "sc25519.h"

#include <cstring>

namespace orba::ed25519 {

namespace {

using u128 = unsigned __int128;

// A 512-bit number, eight 64-bit limbs, least significant first.
struct wide {
    uint64_t v[8];
};

constexpr uint64_t kL[4] = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0, 0x1000000000000000ull};

// L is a 253-bit number; shifted by 259 it reaches bit 511.
constexpr int kTopShift = 512 - 253;

wide shifted_l(int shift) {
    wide r{};
    const int limbs = shift / 64, bits = shift % 64;
    for (int i = 0; i < 4; i++) {
        r.v[i + limbs] |= kL[i] << bits;
        if (bits && i + limbs + 1 < 8) r.v[i + limbs + 1] |= kL[i] >> (64 - bits);
    }
    return r;
}

void shift_right_one(wide &x) {
    for (int i = 0; i < 7; i++) x.v[i] = (x.v[i] >> 1) | (x.v[i + 1] << 63);
    x.v[7] >>= 1;
}

// x := x - m when m <= x, else x unchanged.
void subtract_if_fits(wide &x, const wide &m) {
    uint64_t diff[8], borrow = 0;
    for (int i = 0; i < 8; i++) {
        u128 d = (u128)x.v[i] - m.v[i] - borrow;
        diff[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    const uint64_t keep = 0 - borrow;  // all ones when m > x
    for (int i = 0; i < 8; i++) x.v[i] = (x.v[i] & keep) | (diff[i] & ~keep);
}

// Before the step for shift s, x < 2·(L << s); after it, x < L << s.
void reduce_wide(uint8_t out[32], wide x) {
    wide m = shifted_l(kTopShift);
    for (int s = kTopShift; s >= 0; s--) {
        subtract_if_fits(x, m);
        shift_right_one(m);
    }
    for (int i = 0; i < 32; i++) out[i] = (uint8_t)(x.v[i / 8] >> (8 * (i % 8)));
}

void load_limbs(uint64_t *limbs, const uint8_t *s, int count) {
    for (int i = 0; i < count; i++) {
        limbs[i] = 0;
        for (int j = 7; j >= 0; j--) limbs[i] = (limbs[i] << 8) | s[8 * i + j];
    }
}

}  // namespace

void sc_reduce(uint8_t out[32], const uint8_t in[64]) {
    wide x;
    load_limbs(x.v, in, 8);
    reduce_wide(out, x);
}

void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
    uint64_t al[4], bl[4], cl[4];
    load_limbs(al, a, 4);
    load_limbs(bl, b, 4);
    load_limbs(cl, c, 4);
    // Schoolbook product, then c added in; a·b + c < 2^512 for 256-bit inputs.
    wide x{};
    for (int i = 0; i < 4; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; j++) {
            u128 t = (u128)al[i] * bl[j] + x.v[i + j] + carry;
            x.v[i + j] = (uint64_t)t;
            carry = (uint64_t)(t >> 64);
        }
        x.v[i + 4] = carry;
    }
    uint64_t carry = 0;
    for (int i = 0; i < 8; i++) {
        u128 t = (u128)x.v[i] + (i < 4 ? cl[i] : 0) + carry;
        x.v[i] = (uint64_t)t;
        carry = (uint64_t)(t >> 64);
    }
    reduce_wide(out, x);
}

bool sc_is_canonical(const uint8_t s[32]) {
    // Compared from the top limb down; public data, so no need for masks.
    for (int i = 3; i >= 0; i--) {
        uint64_t limb = 0;
        for (int k = 7; k >= 0; k--) limb = limb << 8 | s[8 * i + k];
        if (limb != kL[i]) return limb < kL[i];
    }
    return false;  // equal to L
}

}  // namespace orba::ed25519
