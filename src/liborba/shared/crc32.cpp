// CRC-32 (reflected, polynomial 0xEDB88320).
#include "crc32.h"

#include <array>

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

}  // namespace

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
    return orba_crc32_part_nibble(crc, data, len);
}
