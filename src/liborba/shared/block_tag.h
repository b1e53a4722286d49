// SPDX-License-Identifier: BSD-2-Clause
/* The keyed tag of one block of a signed archive, kept for every block
 * during a whole-file check so that later reads can tell that the bytes did
 * not change: NH (the universal hash of UMAC) over 64-bit words,
 *   tag = sum over i of (m[2i] + k[2i] mod 2^64) * (m[2i+1] + k[2i+1] mod 2^64)  mod 2^128,
 * the message words read little-endian, the block zero-padded to whole
 * 16-byte word pairs. For two different blocks of the same length, the chance over
 * a random key that their tags are equal is at most 2^-64, and neither the
 * key nor any tag ever leaves the process, so a changed block cannot be made
 * to match. Blocks of different lengths are never compared (a block's length
 * follows from its position). About a tenth of SHA-512's time per byte. */
#ifndef ORBA_BLOCK_TAG_H
#define ORBA_BLOCK_TAG_H

#include <cstddef>
#include <cstdint>

#include "block_index.h"
#include "siphash.h"

/* Longest block a key tags: the block index's block. */
#define ORBA_BLOCK_TAG_MAX ORBA_INDEX_BLOCK_SIZE
#define ORBA_BLOCK_TAG_KEY_WORDS (ORBA_BLOCK_TAG_MAX / 8)

struct orba_block_tag_key {
    uint64_t k[ORBA_BLOCK_TAG_KEY_WORDS];
};

struct orba_block_tag {
    uint64_t lo, hi;
};

inline bool operator==(const orba_block_tag &a, const orba_block_tag &b) {
    return a.lo == b.lo && a.hi == b.hi;
}
inline bool operator!=(const orba_block_tag &a, const orba_block_tag &b) { return !(a == b); }

/* Fills key with words drawn from seed (SipHash-2-4 of the word's number,
 * a pseudo-random function), so one 128-bit random seed gives the whole key. */
void orba_block_tag_key_from_seed(orba_block_tag_key *key, const orba_siphash_key *seed);

/* The tag of the n bytes at p (n <= ORBA_BLOCK_TAG_MAX) under key. Pure. */
orba_block_tag orba_block_tag_of(const orba_block_tag_key *key, const uint8_t *p, size_t n);

#endif
