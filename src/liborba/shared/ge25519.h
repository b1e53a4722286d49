// SPDX-License-Identifier: BSD-2-Clause
// The Ed25519 group: points of -x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19)
// in extended coordinates (X : Y : Z : T) with x = X/Z, y = Y/Z, xy = T/Z.
#ifndef ORBA_GE25519_H
#define ORBA_GE25519_H

#include <cstdint>

#include "fe25519.h"

namespace orba::ed25519 {

struct ge {
    fe X, Y, Z, T;
};

ge ge_identity();
ge ge_base();  // the standard base point B

// Complete addition and doubling: valid for every pair of points, the
// identity included, so the ladder needs no special cases.
ge ge_add(const ge &p, const ge &q);
ge ge_double(const ge &p);

// y little-endian with the low bit of x in bit 255.
void ge_encode(uint8_t s[32], const ge &p);
// y is the low 255 bits (any value, reduced modulo p); false when no x
// exists, or when x = 0 and bit 255 asks for the odd one.
bool ge_decode(ge &p, const uint8_t s[32]);

// [k]P for a 256-bit little-endian k: a ladder over all 256 bits with
// masked swaps, the same operations for every k.
ge ge_scalarmult(const ge &p, const uint8_t k[32]);

}  // namespace orba::ed25519

#endif
