// SPDX-License-Identifier: BSD-2-Clause
// Little-endian loads and stores of the archive's fields, for the format
// module, CRC-32 and everything else that reads or writes them.
#ifndef ORBA_BYTE_ORDER_H
#define ORBA_BYTE_ORDER_H

#include <cstdint>

// Each compiles to a plain load or store where the target allows it.
inline uint16_t orba_load_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t orba_load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t orba_load_le64(const uint8_t *p) {
    return uint64_t(orba_load_le32(p)) | uint64_t(orba_load_le32(p + 4)) << 32;
}
inline void orba_store_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void orba_store_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void orba_store_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

#endif
