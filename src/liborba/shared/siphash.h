// SPDX-License-Identifier: BSD-2-Clause
/* SipHash-2-4 (Aumasson and Bernstein), the keyed 64-bit hash that tags the
 * signed range's blocks: a tag cannot be forged or matched without the key. */
#ifndef ORBA_SIPHASH_H
#define ORBA_SIPHASH_H

#include <stddef.h>
#include <stdint.h>

/* The 128-bit key as two 64-bit words: k0 is bytes 0..7 of the key read
 * little-endian, k1 bytes 8..15. */
typedef struct orba_siphash_key {
    uint64_t k0, k1;
} orba_siphash_key;

/* SipHash-2-4 of len bytes at data under key. Pure; data may be NULL when
 * len is 0. */
uint64_t orba_siphash24(const orba_siphash_key *key, const void *data, size_t len);

/* The same hash over data given in pieces: init, any number of updates (of
 * any sizes), final. final gives the hash of all bytes given. */
typedef struct orba_siphash_state {
    uint64_t v0, v1, v2, v3;
    uint64_t tail;      /* up to 7 bytes not yet compressed, low byte first */
    uint64_t total;     /* bytes given so far */
} orba_siphash_state;

void orba_siphash24_init(orba_siphash_state *s, const orba_siphash_key *key);
void orba_siphash24_update(orba_siphash_state *s, const void *data, size_t len);
uint64_t orba_siphash24_final(const orba_siphash_state *s);

#endif
