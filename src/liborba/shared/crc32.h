/* CRC-32 (reflected, polynomial 0xEDB88320, as in zlib). */
#ifndef ORBA_CRC32_H
#define ORBA_CRC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0xFFFFFFFF: the running value before any byte. */
uint32_t orba_crc32_init(void);
/* Continues a running value over len bytes (no final inversion). */
uint32_t orba_crc32_part(uint32_t crc, const void *data, uint32_t len);
/* The CRC-32 of everything fed so far: the complement of the running value. */
uint32_t orba_crc32_final(uint32_t crc);
/* The CRC-32 of A followed by B, from crc1 = CRC-32 of A, crc2 = CRC-32 of B
 * and len2 = the length of B (final values, not running ones). */
uint32_t orba_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2);

#ifdef __cplusplus
}

/* The whole-buffer CRC-32. */
inline uint32_t orba_crc32(const void *data, uint32_t len) {
    return orba_crc32_final(orba_crc32_part(orba_crc32_init(), data, len));
}

/* The reference form: four bits at a time with the 16-entry table. Kept for
 * tests and benchmarks that check the fast path against it. */
uint32_t orba_crc32_part_nibble(uint32_t crc, const void *data, uint32_t len);
#endif

#endif
