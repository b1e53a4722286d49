// The mixing hash that turns archive bytes into keys, and the keystream XOR
// scrambler that disguises the stored structures and every chunk record.
#include "mixhash.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "orba_consts.h"

namespace {

inline uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline uint32_t load_le32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void store_le32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace

extern "C" uint32_t orba_mix32(uint32_t v) {
    v ^= v >> 16;
    v *= 0x21F0AAADu;
    v ^= v >> 15;
    v *= 0x735A2D97u;
    v ^= v >> 15;
    return v;
}

extern "C" uint32_t orba_mix_hash(uint32_t seed, const void *data, uint32_t len) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t x = seed;
    for (uint32_t i = 0; i < len; i++) x = orba_mix32((x + ORBA_WEYL) ^ p[i]);
    return orba_mix32(x + ORBA_WEYL);
}

// Word k (1-based) of the keystream is xorshift(key + nonce + k * WEYL). Each
// word depends only on its counter, so the loop has no carried state beyond
// the counter and the compiler may vectorize it.
extern "C" void orba_scramble(uint32_t key, uint32_t nonce, void *data, uint32_t len) {
    auto *p = static_cast<uint8_t *>(data);
    const uint32_t s = key + nonce;
    const std::size_t words = len / 4;
    for (std::size_t i = 0; i < words; i++) {
        const uint32_t t = xorshift32(s + uint32_t(i + 1) * ORBA_WEYL);
        store_le32(p + 4 * i, load_le32(p + 4 * i) ^ t);
    }
    const uint32_t tail = len & 3;
    if (tail) {
        uint32_t t = xorshift32(s + uint32_t(words + 1) * ORBA_WEYL);
        uint8_t *q = p + 4 * words;
        for (uint32_t j = 0; j < tail; j++, t >>= 8) q[j] ^= uint8_t(t);
    }
}
