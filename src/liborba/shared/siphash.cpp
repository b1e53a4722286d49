// SPDX-License-Identifier: BSD-2-Clause
// SipHash-2-4: two compression rounds per 8-byte word, four finalization
// rounds, the message length in the top byte of the last word.
#include "siphash.h"

#include <cstring>

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The memcpy allows p at any alignment, and the swap makes the first byte the low one on
// big-endian machines too, matching how last_word and the update's tail place bytes.
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

struct V {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void compress(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    uint64_t finish(uint64_t last) {
        compress(last);
        v2 ^= 0xff;
        round();
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

V start(const orba_siphash_key *key) {
    return V{key->k0 ^ 0x736f6d6570736575ull, key->k1 ^ 0x646f72616e646f6dull,
             key->k0 ^ 0x6c7967656e657261ull, key->k1 ^ 0x7465646279746573ull};
}

// The last word: the remaining n < 8 bytes, the length's low byte on top.
uint64_t last_word(const uint8_t *p, size_t n, uint64_t total) {
    // The shift keeps only the length modulo 256, so 259 bytes give a top byte of 3. With n below
    // 8, the message bytes stay under bit 56.
    uint64_t b = total << 56;
    for (size_t i = 0; i < n; i++) b |= uint64_t(p[i]) << (8 * i);
    return b;
}

}  // namespace

uint64_t orba_siphash24(const orba_siphash_key *key, const void *data, size_t len) {
    V v = start(key);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const size_t words = len / 8;
    for (size_t i = 0; i < words; i++) v.compress(load64(p + 8 * i));
    // When len is a multiple of 8, this word still goes in, holding just the length byte.
    return v.finish(last_word(p + 8 * words, len % 8, len));
}

void orba_siphash24_init(orba_siphash_state *s, const orba_siphash_key *key) {
    const V v = start(key);
    *s = orba_siphash_state{v.v0, v.v1, v.v2, v.v3, 0, 0};
}

void orba_siphash24_update(orba_siphash_state *s, const void *data, size_t len) {
    V v{s->v0, s->v1, s->v2, s->v3};
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // The fill of tail follows from total, so it must be taken before total grows.
    size_t have = size_t(s->total % 8);
    s->total += len;
    // Complete a word begun by an earlier update.
    while (have != 0 && len != 0) {
        s->tail |= uint64_t(*p++) << (8 * have);
        len--;
        if (++have == 8) {
            v.compress(s->tail);
            s->tail = 0;
            have = 0;
        }
    }
    for (; len >= 8; p += 8, len -= 8) v.compress(load64(p));
    // Here either len or have is 0, so the shift stays below 56. Updates of 5 and then 6 bytes
    // complete one word with three bytes and leave three in tail, where total % 8 = 11 % 8 = 3
    // finds them.
    for (size_t i = 0; i < len; i++) s->tail |= uint64_t(p[i]) << (8 * (have + i));
    s->v0 = v.v0;
    s->v1 = v.v1;
    s->v2 = v.v2;
    s->v3 = v.v3;
}

uint64_t orba_siphash24_final(const orba_siphash_state *s) {
    V v{s->v0, s->v1, s->v2, s->v3};
    // The rounds run on a copy and s stays unchanged, so more updates may follow.
    return v.finish(s->tail | (s->total << 56));
}
