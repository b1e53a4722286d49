// SPDX-License-Identifier: BSD-2-Clause
// The mixing hash that turns archive bytes into keys, and the keystream XOR
// scrambler that disguises the stored structures and every chunk record.
#include "mixhash.h"

#include <bit>
#include <cstring>

#include "orba_consts.h"

namespace {

inline uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The keystream word as it lies in memory: XORing it into a natively loaded
// word has the effect of XORing its little-endian bytes.
inline uint32_t native_order(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint32_t keystream_word(uint32_t s, uint32_t k) {
    return native_order(xorshift32(s + k * ORBA_WEYL));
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
// word depends only on its counter; blocks of whole words are copied into a
// local array so that the compiler sees no aliasing and a fixed trip count,
// and can vectorize the XOR at any data alignment.
extern "C" void orba_scramble(uint32_t key, uint32_t nonce, void *data, uint32_t len) {
    auto *p = static_cast<uint8_t *>(data);
    const uint32_t s = key + nonce;
    const uint32_t words = len / 4;
    constexpr uint32_t kBlock = 16;
    uint32_t k = 1;
    for (; k + kBlock <= words + 1; k += kBlock, p += 4 * kBlock) {
        uint32_t w[kBlock];
        std::memcpy(w, p, sizeof w);
        for (uint32_t i = 0; i < kBlock; i++) w[i] ^= keystream_word(s, k + i);
        std::memcpy(p, w, sizeof w);
    }
    for (; k <= words; k++, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        w ^= keystream_word(s, k);
        std::memcpy(p, &w, 4);
    }
    // A tail of 1..3 bytes takes the low bytes of the next word.
    uint32_t t = xorshift32(s + k * ORBA_WEYL);
    for (uint32_t j = 0; j < (len & 3); j++, t >>= 8) p[j] ^= uint8_t(t);
}
