// SPDX-License-Identifier: BSD-2-Clause
// CRC-32 (reflected, polynomial 0xEDB88320).
//
// Two forms with identical results: the nibble form (16-entry table, four bits
// per step) is the reference; the fast form used on every chunk is
// slicing-by-16, which folds 16 input bytes per step through 16 tables that
// the compiler builds.
#include "crc32.h"

#include <array>
#include <cstddef>

#include "byte_order.h"

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// Entry n: the nibble n run through four shift-and-conditional-XOR steps.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> t{};
    for (uint32_t n = 0; n < 16; n++) {
        uint32_t c = n;
        for (int k = 0; k < 4; k++) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr auto kNibble = make_nibble_table();

constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table 0 is the classic byte table. Table k advances a byte that sits k
// positions before the end of a block through k further zero bytes.
constexpr SliceTables make_slice_tables() {
    SliceTables t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < kSlices; k++)
        for (uint32_t n = 0; n < 256; n++)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}
constexpr SliceTables kSlice = make_slice_tables();

// a * b modulo the polynomial, both in the reflected form (bit 31 is x^0).
constexpr uint32_t mult_mod_poly(uint32_t a, uint32_t b) {
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// Entry k: x^(2^k) modulo the polynomial.
constexpr std::array<uint32_t, 32> make_x2n_table() {
    std::array<uint32_t, 32> t{};
    uint32_t p = 1u << 30;  // x^1
    t[0] = p;
    for (int k = 1; k < 32; k++) t[size_t(k)] = p = mult_mod_poly(p, p);
    return t;
}
constexpr auto kX2n = make_x2n_table();

// x^(n * 2^k) modulo the polynomial.
uint32_t x2n_mod_poly(uint32_t n, unsigned k) {
    uint32_t p = 1u << 31;  // x^0
    for (; n != 0; n >>= 1, k++)
        if (n & 1) p = mult_mod_poly(kX2n[k & 31], p);
    return p;
}

}  // namespace

extern "C" uint32_t orba_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2) {
    // Appending len2 bytes multiplies A's remainder by x^(8 * len2).
    return mult_mod_poly(x2n_mod_poly(len2, 3), crc1) ^ crc2;
}

extern "C" uint32_t orba_crc32_init(void) { return 0xFFFFFFFFu; }

extern "C" uint32_t orba_crc32_final(uint32_t crc) { return ~crc; }

uint32_t orba_crc32_part_nibble(uint32_t crc, const void *data, uint32_t len) {
    const auto *p = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < len; i++) {
        crc ^= p[i];
        crc = (crc >> 4) ^ kNibble[crc & 15];
        crc = (crc >> 4) ^ kNibble[crc & 15];
    }
    return crc;
}

extern "C" uint32_t orba_crc32_part(uint32_t crc, const void *data, uint32_t len) {
    const auto *p = static_cast<const uint8_t *>(data);
    std::size_t n = len;
    const auto &T = kSlice;
    while (n >= 16) {
        const uint32_t a = orba_load_le32(p) ^ crc;
        const uint32_t b = orba_load_le32(p + 4);
        const uint32_t c = orba_load_le32(p + 8);
        const uint32_t d = orba_load_le32(p + 12);
        crc = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^
              T[12][a >> 24] ^ T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^
              T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^ T[7][c & 0xFF] ^
              T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
              T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^
              T[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--) crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
    return crc;
}
