// SPDX-License-Identifier: BSD-2-Clause
/* CRC-32 (reflected, polynomial 0xEDB88320, as in zlib). */
#ifndef ORBA_CRC32_H
#define ORBA_CRC32_H

#include <stdint.h>

/* orba_crc32_init, orba_crc32_part and orba_crc32_final are offered to users:
 * their contracts stand in the reader's public header. */
#include "orba/orbavfs.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The CRC-32 of A followed by B, from crc1 = CRC-32 of A, crc2 = CRC-32 of B
 * and len2 = the length of B (final values, not running ones). */
uint32_t orba_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/* The whole-buffer CRC-32. */
inline uint32_t orba_crc32(const void *data, uint32_t len) {
    return orba_crc32_final(orba_crc32_part(orba_crc32_init(), data, len));
}

/* The reference form: four bits at a time with the 16-entry table. Kept for
 * tests and benchmarks that check the fast path against it. */
uint32_t orba_crc32_part_nibble(uint32_t crc, const void *data, uint32_t len);
#endif

#endif
