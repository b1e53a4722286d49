// SPDX-License-Identifier: BSD-2-Clause
// The block tag against NH written out word by word at every length around
// its 32-byte steps and the block's end, and its keying: a changed byte, or
// another seed, gives another tag.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "block_tag.h"

namespace {

using u128 = unsigned __int128;

// NH from its definition: 64-bit little-endian words, zero padding to a
// whole number of word pairs.
u128 reference_nh(const orba_block_tag_key &key, const std::vector<uint8_t> &m) {
    std::vector<uint8_t> padded(m);
    padded.resize((m.size() + 15) / 16 * 16, 0);
    u128 sum = 0;
    for (size_t w = 0; w * 8 < padded.size(); w += 2) {
        uint64_t x = 0, y = 0;
        for (int i = 7; i >= 0; i--) {
            x = x << 8 | padded[8 * w + size_t(i)];
            y = y << 8 | padded[8 * w + 8 + size_t(i)];
        }
        sum += u128(uint64_t(x + key.k[w])) * uint64_t(y + key.k[w + 1]);
    }
    return sum;
}

std::unique_ptr<orba_block_tag_key> keyed(uint64_t k0, uint64_t k1) {
    auto key = std::make_unique<orba_block_tag_key>();
    const orba_siphash_key seed{k0, k1};
    orba_block_tag_key_from_seed(key.get(), &seed);
    return key;
}

TEST(BlockTag, MatchesNhAtEveryLengthAroundItsSteps) {
    const auto key = keyed(0x0123456789abcdefull, 0xfedcba9876543210ull);
    std::mt19937_64 rng(27);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; n++) lengths.push_back(n);
    for (size_t n = ORBA_BLOCK_TAG_MAX - 40; n <= ORBA_BLOCK_TAG_MAX; n++) lengths.push_back(n);
    for (size_t n : lengths) {
        std::vector<uint8_t> m(n);
        for (auto &b : m) b = uint8_t(rng());
        const orba_block_tag t = orba_block_tag_of(key.get(), m.data(), n);
        const u128 want = reference_nh(*key, m);
        EXPECT_EQ(t.lo, uint64_t(want)) << n;
        EXPECT_EQ(t.hi, uint64_t(want >> 64)) << n;
    }
}

TEST(BlockTag, EveryChangedByteAndEveryOtherSeedChangesTheTag) {
    const auto key = keyed(1, 2);
    std::mt19937_64 rng(5);
    std::vector<uint8_t> m(ORBA_BLOCK_TAG_MAX);
    for (auto &b : m) b = uint8_t(rng());
    const orba_block_tag t = orba_block_tag_of(key.get(), m.data(), m.size());
    for (size_t i = 0; i < m.size(); i++) {
        const uint8_t was = m[i];
        m[i] = uint8_t(was ^ (1u << (i % 8)));
        EXPECT_NE(orba_block_tag_of(key.get(), m.data(), m.size()), t) << i;
        m[i] = was;
    }
    EXPECT_EQ(orba_block_tag_of(keyed(1, 2).get(), m.data(), m.size()), t);
    EXPECT_NE(orba_block_tag_of(keyed(1, 3).get(), m.data(), m.size()), t);
    EXPECT_NE(orba_block_tag_of(keyed(2, 2).get(), m.data(), m.size()), t);
}

}  // namespace
