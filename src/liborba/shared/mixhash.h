// SPDX-License-Identifier: BSD-2-Clause
/* The 32-bit mixing hash and the keystream XOR scrambler of the key chain. */
#ifndef ORBA_MIXHASH_H
#define ORBA_MIXHASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-bit finalizer used by the hash, the descriptors and the filler key. */
uint32_t orba_mix32(uint32_t v);
/* Hash len bytes under seed; chain calls by passing a result as the next seed. */
uint32_t orba_mix_hash(uint32_t seed, const void *data, uint32_t len);
/* XOR len bytes in place with the keystream of (key, nonce); its own inverse. */
void orba_scramble(uint32_t key, uint32_t nonce, void *data, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
