// SPDX-License-Identifier: BSD-2-Clause
// The writer's public CRC-32: the shared implementation under the writer's
// prefix, so a program that links both libraries finds each name once.
#include "crc32.h"
#include "orba/orbawrite.h"

uint32_t orbawr_crc32_init(void) { return orba_crc32_init(); }
uint32_t orbawr_crc32_part(uint32_t crc, const void *data, uint32_t len) {
    return orba_crc32_part(crc, data, len);
}
uint32_t orbawr_crc32_final(uint32_t crc) { return orba_crc32_final(crc); }
