// SPDX-License-Identifier: BSD-2-Clause
// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, the
// order of the Ed25519 base point. Scalars are 32-byte little-endian.
#ifndef ORBA_SC25519_H
#define ORBA_SC25519_H

#include <cstdint>

namespace orba::ed25519 {

// out := in mod L for a 64-byte little-endian number (a SHA-512 digest).
void sc_reduce(uint8_t out[32], const uint8_t in[64]);
// True when the 256-bit number s is below L: the only form RFC 8032 accepts
// for a signature's S.
bool sc_is_canonical(const uint8_t s[32]);
// out := (a · b + c) mod L for 256-bit a, b and c.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);

}  // namespace orba::ed25519

#endif
