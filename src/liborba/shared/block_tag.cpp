// SPDX-License-Identifier: BSD-2-Clause
// NH over 64-bit words: one 64x64 -> 128-bit multiply per 16 bytes.
#include "block_tag.h"

#include <cstring>

#include "byte_order.h"

namespace {

using u128 = unsigned __int128;

struct Acc {
    u128 sum = 0;
    void add(uint64_t a, uint64_t b) { sum += u128(a) * b; }
    orba_block_tag tag() const { return {uint64_t(sum), uint64_t(sum >> 64)}; }
};

}  // namespace

void orba_block_tag_key_from_seed(orba_block_tag_key *key, const orba_siphash_key *seed) {
    for (uint64_t i = 0; i < ORBA_BLOCK_TAG_KEY_WORDS; i++) {
        uint8_t n[8];
        orba_store_le64(n, i);
        key->k[i] = orba_siphash24(seed, n, sizeof n);
    }
}

orba_block_tag orba_block_tag_of(const orba_block_tag_key *key, const uint8_t *p, size_t n) {
    const uint64_t *k = key->k;
    // Two sums, so that consecutive multiplies do not wait for each other.
    Acc a, b;
    size_t i = 0;
    for (; i + 32 <= n; i += 32, k += 4) {
        a.add(orba_load_le64(p + i) + k[0], orba_load_le64(p + i + 8) + k[1]);
        b.add(orba_load_le64(p + i + 16) + k[2], orba_load_le64(p + i + 24) + k[3]);
    }
    if (i < n) {  // the last 1..31 bytes, zero-padded to whole word pairs
        uint8_t tail[32] = {};
        std::memcpy(tail, p + i, n - i);
        a.add(orba_load_le64(tail) + k[0], orba_load_le64(tail + 8) + k[1]);
        if (n - i > 16) b.add(orba_load_le64(tail + 16) + k[2], orba_load_le64(tail + 24) + k[3]);
    }
    a.sum += b.sum;
    return a.tag();
}
