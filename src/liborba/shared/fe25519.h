// SPDX-License-Identifier: BSD-2-Clause
// Arithmetic in the field of integers modulo p = 2^255 - 19, for Ed25519.
// An element is five 51-bit limbs; results of every operation have limbs
// below 2^52, which the inputs of every operation accept.
#ifndef ORBA_FE25519_H
#define ORBA_FE25519_H

#include <cstdint>

namespace orba::ed25519 {

struct fe {
    uint64_t v[5];
};

constexpr fe fe_zero() { return fe{{0, 0, 0, 0, 0}}; }
constexpr fe fe_one() { return fe{{1, 0, 0, 0, 0}}; }

fe fe_add(const fe &a, const fe &b);
fe fe_sub(const fe &a, const fe &b);
fe fe_neg(const fe &a);
fe fe_mul(const fe &a, const fe &b);
fe fe_sq(const fe &a);
// a^(p-2), the inverse of a (0 for 0).
fe fe_invert(const fe &a);
// a^((p-5)/8), the core of the square root.
fe fe_pow22523(const fe &a);

// The low 255 bits of s, little-endian; bit 255 is ignored and the value
// need not be below p.
fe fe_frombytes(const uint8_t s[32]);
// The canonical (fully reduced) little-endian encoding.
void fe_tobytes(uint8_t s[32], const fe &a);
bool fe_iszero(const fe &a);
// The low bit of the canonical encoding ("negative" in RFC 8032).
int fe_isodd(const fe &a);
bool fe_equal(const fe &a, const fe &b);

// Swaps a and b when bit is 1, leaves them when 0, without branching.
void fe_cswap(fe &a, fe &b, uint64_t bit);

}  // namespace orba::ed25519

#endif
