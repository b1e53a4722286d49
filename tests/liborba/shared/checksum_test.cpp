// SPDX-License-Identifier: BSD-2-Clause
// CRC-32, the mixing hash and the scrambler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/crc32.h"
#include "shared/mixhash.h"
#include "shared/orba_consts.h"

namespace {

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

uint32_t crc_of(const std::string &s) { return orba_crc32(s.data(), uint32_t(s.size())); }

TEST(Crc32, KnownValues) {
    std::string ramp;
    for (int r = 0; r < 4; r++)
        for (int i = 0; i < 256; i++) ramp.push_back(char(i));
    const struct {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {ramp, 0xB70B4C26u},
        {std::string(1000, '\xFF'), 0xE0533230u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(crc_of(c.data), c.crc) << "length " << c.data.size();
        const uint32_t ref = orba_crc32_final(
            orba_crc32_part_nibble(orba_crc32_init(), c.data.data(), uint32_t(c.data.size())));
        EXPECT_EQ(ref, c.crc) << "reference, length " << c.data.size();
    }
}

// The fast path must agree with the nibble reference at every length and
// alignment, including the byte tail and running values other than the start.
TEST(Crc32, FastPathEqualsReference) {
    std::mt19937 rng(12345);
    const auto buf = random_bytes(rng, 70000);
    for (size_t len = 0; len <= 80; len++)
        for (size_t off = 0; off < 16; off++) {
            const uint32_t seed = uint32_t(rng());
            ASSERT_EQ(orba_crc32_part(seed, buf.data() + off, uint32_t(len)),
                      orba_crc32_part_nibble(seed, buf.data() + off, uint32_t(len)))
                << "len " << len << " off " << off;
        }
    for (int i = 0; i < 200; i++) {
        const size_t off = rng() % 64;
        const size_t len = rng() % (buf.size() - off);
        ASSERT_EQ(orba_crc32_part(0xFFFFFFFFu, buf.data() + off, uint32_t(len)),
                  orba_crc32_part_nibble(0xFFFFFFFFu, buf.data() + off, uint32_t(len)))
            << "len " << len << " off " << off;
    }
}

TEST(Crc32, PiecesGiveCrcOfConcatenation) {
    std::mt19937 rng(7);
    const auto buf = random_bytes(rng, 65536);
    const uint32_t whole = orba_crc32(buf.data(), uint32_t(buf.size()));
    for (uint32_t cut : {0u, 1u, 3u, 15u, 16u, 17u, 4095u, 65535u, 65536u}) {
        uint32_t c = orba_crc32_init();
        c = orba_crc32_part(c, buf.data(), cut);
        c = orba_crc32_part(c, buf.data() + cut, uint32_t(buf.size() - cut));
        EXPECT_EQ(orba_crc32_final(c), whole) << "cut " << cut;
    }
    EXPECT_EQ(orba_crc32_part(0x1234u, nullptr, 0), 0x1234u);
}

// Combining the CRCs of two pieces gives the CRC of both, for any cut,
// including empty pieces and lengths with many bits set.
TEST(Crc32, CombineEqualsCrcOfConcatenation) {
    std::mt19937 rng(11);
    const auto buf = random_bytes(rng, 3 * 65536 + 77);
    const uint32_t total = uint32_t(buf.size());
    const uint32_t whole = orba_crc32(buf.data(), total);
    for (uint32_t cut : {0u, 1u, 2u, 255u, 65536u, 65537u, 131071u, total - 1, total}) {
        const uint32_t a = orba_crc32(buf.data(), cut);
        const uint32_t b = orba_crc32(buf.data() + cut, total - cut);
        EXPECT_EQ(orba_crc32_combine(a, b, total - cut), whole) << "cut " << cut;
    }
    // Chunk by chunk, as the writer joins records packed elsewhere.
    uint32_t c = orba_crc32(nullptr, 0);
    for (uint32_t at = 0; at < total; at += 65536) {
        const uint32_t n = std::min<uint32_t>(65536, total - at);
        c = orba_crc32_combine(c, orba_crc32(buf.data() + at, n), n);
    }
    EXPECT_EQ(c, whole);
}

TEST(MixHash, KnownValues) {
    EXPECT_EQ(orba_mix_hash(0, nullptr, 0), 0x64625032u);
    EXPECT_EQ(orba_mix_hash(0, "abc", 3), 0xAAD3A1CEu);
    EXPECT_EQ(orba_mix_hash(1, "abc", 3), 0x602427FAu);
    EXPECT_EQ(orba_mix_hash(0, "\0", 1), 0xC9CC980Cu);
    EXPECT_EQ(orba_mix_hash(0, nullptr, 0), orba_mix32(ORBA_WEYL));
}

TEST(MixHash, ChainingIsNotConcatenation) {
    const uint32_t chained = orba_mix_hash(orba_mix_hash(5, "ab", 2), "c", 1);
    EXPECT_NE(chained, orba_mix_hash(5, "abc", 3));
    EXPECT_NE(orba_mix_hash(5, "\0", 1), orba_mix_hash(5, nullptr, 0));
}

// Keystream bytes over zero data, computed apart from this code from the definition:
// word k is xorshift(key + nonce + k * 0x9E3779B9), laid out low byte first.
TEST(Scramble, KnownKeystream) {
    const struct {
        uint32_t key, nonce;
        std::vector<uint8_t> stream;
    } cases[] = {
        {0x12345678u, ORBA_NONCE_CHUNK_BASE + 3,
         {0x42, 0xb5, 0xcf, 0xc7, 0x62, 0xde, 0x4d, 0x14, 0xd1, 0x07, 0x69}},
        {0, 0, {0x19, 0x46, 0x0c, 0x51, 0x32, 0x8c, 0x18, 0xa2}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> buf(c.stream.size() + 1, 0);
        // Odd offset: the words are read and written unaligned.
        orba_scramble(c.key, c.nonce, buf.data() + 1, uint32_t(c.stream.size()));
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1, buf.end()), c.stream);
    }
    // A longer stream, past the block-wise path and into a tail, by its CRC-32.
    std::vector<uint8_t> zeros(1003 + 3, 0);
    orba_scramble(0xCAFEBABEu, ORBA_NONCE_DIR, zeros.data() + 3, 1003);
    EXPECT_EQ(orba_crc32(zeros.data() + 3, 1003), 0x480A0429u);
}

TEST(Scramble, InverseAndPrefixAtAnyAlignment) {
    std::mt19937 rng(99);
    const auto plain = random_bytes(rng, 160);
    const uint32_t key = 0xDEADBEEFu, nonce = ORBA_NONCE_DIR;
    std::vector<uint8_t> whole(plain);
    orba_scramble(key, nonce, whole.data(), uint32_t(whole.size()));
    for (size_t off = 0; off < 8; off++)
        for (size_t len = 0; len <= 150; len++) {
            std::vector<uint8_t> buf(off + len + 8, 0xA5);
            std::memcpy(buf.data() + off, plain.data(), len);
            orba_scramble(key, nonce, buf.data() + off, uint32_t(len));
            ASSERT_EQ(0, std::memcmp(buf.data() + off, whole.data(), len))
                << "off " << off << " len " << len;
            for (size_t i = 0; i < 8; i++) ASSERT_EQ(buf[off + len + i], 0xA5) << "overrun";
            for (size_t i = 0; i < off; i++) ASSERT_EQ(buf[i], 0xA5) << "underrun";
            orba_scramble(key, nonce, buf.data() + off, uint32_t(len));
            ASSERT_EQ(0, std::memcmp(buf.data() + off, plain.data(), len));
        }
}

TEST(Scramble, TailAndWordBoundaries) {
    const uint32_t key = 0x01020304u, nonce = ORBA_NONCE_HEADER;
    auto stream = [&](size_t n) {
        std::vector<uint8_t> v(n, 0);
        orba_scramble(key, nonce, v.data(), uint32_t(n));
        return v;
    };
    const auto four = stream(4);
    for (size_t n = 1; n <= 3; n++)  // tails of t1
        EXPECT_EQ(stream(n), std::vector<uint8_t>(four.begin(), four.begin() + n));
    const auto five = stream(5), eight = stream(8);
    EXPECT_TRUE(std::equal(five.begin(), five.begin() + 4, eight.begin()));
    EXPECT_EQ(five[4], eight[4]);  // the low byte of t2
    EXPECT_EQ(five, std::vector<uint8_t>(eight.begin(), eight.begin() + 5));

    // Zero bytes leave the data alone, even with no buffer at all.
    uint8_t canary = 0x5A;
    orba_scramble(key, nonce, &canary, 0);
    EXPECT_EQ(canary, 0x5A);
    orba_scramble(key, nonce, nullptr, 0);
}

// xorshift maps only 0 to 0, so t1 is 0 exactly when key + nonce + WEYL wraps
// to 0: the first word is left as it is, the second is not.
TEST(Scramble, ZeroKeystreamWordIsPlainXor) {
    const uint32_t nonce = ORBA_NONCE_COMMENT;
    const uint32_t key = 0u - ORBA_WEYL - nonce;
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    orba_scramble(key, nonce, buf, sizeof buf);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
    EXPECT_NE(std::memcmp(buf + 4, "\5\6\7\10", 4), 0);
}

}  // namespace
