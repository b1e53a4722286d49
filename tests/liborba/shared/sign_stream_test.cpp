// SPDX-License-Identifier: BSD-2-Clause
// Signing and verifying through a message reader: the exact read pattern at
// the hash-block cut points, failing readers, tampering, and the rules of
// the verification equation (unreduced S, non-canonical y, no cofactor).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mem_msg_reader.h"
#include "shared/ge25519.h"
#include "shared/sc25519.h"
#include "shared/sha512.h"
#include "shared/sign.h"
#include "test_keys.h"

using orbatest::MemMsgReader;
using Bytes = std::vector<uint8_t>;
using Reads = std::vector<std::pair<int32_t, int32_t>>;
using namespace orba::ed25519;

namespace {

const uint8_t *const kSecret = orbatest::kRfc8032Key.data();

Bytes pattern_bytes(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; i++) m[i] = (uint8_t)(i * 7 + 3);
    return m;
}

// SHA-512(prefix ‖ msg) mod L in one call.
Bytes one_shot_scalar(const Bytes &prefix, const Bytes &msg) {
    Bytes all = prefix;
    all.insert(all.end(), msg.begin(), msg.end());
    uint8_t h[64], s[32];
    orba_sha512(all.data(), all.size(), h);
    sc_reduce(s, h);
    return Bytes(s, s + 32);
}

struct Keys {
    uint8_t pub[32], a[32];
    Bytes prefix;
    Keys() {
        uint8_t h[64];
        orba_sha512(kSecret, 32, h);
        h[0] &= 248;
        h[31] = (uint8_t)((h[31] & 127) | 64);
        std::memcpy(a, h, 32);
        prefix.assign(h + 32, h + 64);
        orba_public_key_from_private(kSecret, pub);
    }
};

// The first read completes the 128-byte block the prefix began (96 bytes
// after a 32-byte prefix, 64 after a 64-byte one), then whole pieces of
// 16 KiB, then the rest; a message of 0 bytes is never read.
TEST(SignStream, ReadPatternAtBlockCutPoints) {
    constexpr int32_t P = 16384;
    struct Case {
        size_t len;
        Reads nonce_pass;  // 32-byte prefix
        Reads hram_pass;   // 64-byte prefix
    } cases[] = {
        {0, {}, {}},
        {63, {{0, 63}}, {{0, 63}}},
        {64, {{0, 64}}, {{0, 64}}},
        {65, {{0, 65}}, {{0, 64}, {64, 1}}},
        {95, {{0, 95}}, {{0, 64}, {64, 31}}},
        {96, {{0, 96}}, {{0, 64}, {64, 32}}},
        {97, {{0, 96}, {96, 1}}, {{0, 64}, {64, 33}}},
        {64 + P, {{0, 96}, {96, P - 32}}, {{0, 64}, {64, P}}},
        {65 + P, {{0, 96}, {96, P - 31}}, {{0, 64}, {64, P}, {64 + P, 1}}},
        {96 + P, {{0, 96}, {96, P}}, {{0, 64}, {64, P}, {64 + P, 32}}},
        {97 + P, {{0, 96}, {96, P}, {96 + P, 1}}, {{0, 64}, {64, P}, {64 + P, 33}}},
        {96 + 2 * P + 5,
         {{0, 96}, {96, P}, {96 + P, P}, {96 + 2 * P, 5}},
         {{0, 64}, {64, P}, {64 + P, P}, {64 + 2 * P, 37}}},
    };
    Keys keys;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        MemMsgReader rd(pattern_bytes(c.len));
        uint8_t sig[64];
        ASSERT_EQ(0, orba_sign_stream(kSecret, keys.pub, rd.get(), sig));
        Reads both = c.nonce_pass;
        both.insert(both.end(), c.hram_pass.begin(), c.hram_pass.end());
        EXPECT_EQ(rd.reads, both);

        // The hashes fed in pieces equal one-shot hashes of prefix and message.
        Bytes r = one_shot_scalar(keys.prefix, rd.msg);
        uint8_t want_r[32], want_s[32];
        ge_encode(want_r, ge_scalarmult(ge_base(), r.data()));
        Bytes ram(want_r, want_r + 32);
        ram.insert(ram.end(), keys.pub, keys.pub + 32);
        Bytes k = one_shot_scalar(ram, rd.msg);
        sc_muladd(want_s, k.data(), keys.a, r.data());
        EXPECT_EQ(0, std::memcmp(sig, want_r, 32));
        EXPECT_EQ(0, std::memcmp(sig + 32, want_s, 32));

        rd.reads.clear();
        EXPECT_EQ(1, orba_verify_stream(sig, keys.pub, rd.get()));
        EXPECT_EQ(rd.reads, c.hram_pass);
    }
}

TEST(SignStream, FailingReadersGiveNoSignatureAndNoAcceptance) {
    Keys keys;
    const Bytes msg = pattern_bytes(16384 + 300);  // 3 reads per signing pass
    uint8_t good[64];
    {
        MemMsgReader rd(msg);
        ASSERT_EQ(0, orba_sign_stream(kSecret, keys.pub, rd.get(), good));
        ASSERT_EQ(rd.size_calls, 1);
    }
    struct Case {
        bool fail_size;
        int fail_read_at;
        int32_t fail_code;
    } cases[] = {
        {true, 0, -1},   // size fails: nothing is read
        {false, 1, -1},  // first read of the nonce pass
        {false, 3, 1},   // last read of the nonce pass, a positive failure code
        {false, 4, -1},  // first read of the second pass
        {false, 6, 7},   // last read of the second pass
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fail_read_at);
        MemMsgReader rd(msg);
        rd.fail_size = c.fail_size;
        rd.fail_read_at = c.fail_read_at;
        rd.fail_code = c.fail_code;
        uint8_t sig[64];
        std::memset(sig, 0xa5, sizeof sig);
        EXPECT_EQ(-1, orba_sign_stream(kSecret, keys.pub, rd.get(), sig));
        EXPECT_EQ(Bytes(sig, sig + 64), Bytes(64, 0xa5));
        EXPECT_EQ(rd.reads.size(), (size_t)c.fail_read_at);

        if (c.fail_read_at > 3) continue;  // verification makes only 3 reads
        MemMsgReader vr(msg);
        vr.fail_size = c.fail_size;
        vr.fail_read_at = c.fail_read_at;
        vr.fail_code = c.fail_code;
        EXPECT_EQ(0, orba_verify_stream(good, keys.pub, vr.get()));
        EXPECT_EQ(vr.reads.size(), (size_t)c.fail_read_at);
    }

    // No reader, or one without operations.
    uint8_t sig[64];
    orba_msg_reader empty{};
    EXPECT_EQ(-1, orba_sign_stream(kSecret, keys.pub, nullptr, sig));
    EXPECT_EQ(-1, orba_sign_stream(kSecret, keys.pub, &empty, sig));
    EXPECT_EQ(0, orba_verify_stream(good, keys.pub, nullptr));
    EXPECT_EQ(0, orba_verify_stream(good, keys.pub, &empty));
}

TEST(SignStream, AnyFlippedBitFailsVerification) {
    Keys keys;
    MemMsgReader rd(pattern_bytes(40));
    uint8_t sig[64];
    ASSERT_EQ(0, orba_sign_stream(kSecret, keys.pub, rd.get(), sig));
    ASSERT_EQ(1, orba_verify_stream(sig, keys.pub, rd.get()));
    for (size_t bit = 0; bit < rd.msg.size() * 8; bit++) {
        rd.msg[bit / 8] ^= (uint8_t)(1 << (bit % 8));
        EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get())) << "message bit " << bit;
        rd.msg[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    }
    for (int bit = 0; bit < 256; bit++) {
        keys.pub[bit / 8] ^= (uint8_t)(1 << (bit % 8));
        EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get())) << "key bit " << bit;
        keys.pub[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    }
    for (int bit = 0; bit < 512; bit++) {
        sig[bit / 8] ^= (uint8_t)(1 << (bit % 8));
        EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get())) << "signature bit " << bit;
        sig[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    }
}

// S + L is the same scalar for [S]B, but only S below L is a signature (as
// RFC 8032 and OpenSSL have it): S + L is refused.
TEST(SignStream, UnreducedSIsRefused) {
    Keys keys;
    MemMsgReader rd(pattern_bytes(10));
    uint8_t sig[64];
    ASSERT_EQ(0, orba_sign_stream(kSecret, keys.pub, rd.get(), sig));
    const uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; i++) {
        unsigned t = sig[32 + i] + l[i] + carry;
        sig[32 + i] = (uint8_t)t;
        carry = t >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get()));
}

// Encodings of y at or above p decode to y - p. With A and R both the
// neutral point written as y = p + 1, S = 0 satisfies the equation.
TEST(SignStream, NonCanonicalYIsDecoded) {
    uint8_t neutral_nc[32];
    std::memset(neutral_nc, 0xff, 32);
    neutral_nc[0] = 0xee;  // p + 1
    neutral_nc[31] = 0x7f;
    uint8_t sig[64] = {};
    std::memcpy(sig, neutral_nc, 32);
    MemMsgReader rd(pattern_bytes(5));
    EXPECT_EQ(1, orba_verify_stream(sig, neutral_nc, rd.get()));
    // x = 0 with bit 255 set asks for a "negative" zero: refused.
    neutral_nc[31] = 0xff;
    EXPECT_EQ(0, orba_verify_stream(sig, neutral_nc, rd.get()));
}

// An R that is off by a point of order 4 passes a check multiplied by the
// cofactor, but not this one, which compares the encodings as they are.
TEST(SignStream, SmallOrderComponentInRIsRefused) {
    Keys keys;
    MemMsgReader rd(pattern_bytes(33));
    const uint8_t y_zero[32] = {};  // (sqrt(-1), 0): order 4
    ge t;
    ASSERT_TRUE(ge_decode(t, y_zero));
    const uint8_t r[32] = {42};
    uint8_t sig[64];
    ge_encode(sig, ge_add(ge_scalarmult(ge_base(), r), t));
    Bytes ram(sig, sig + 32);
    ram.insert(ram.end(), keys.pub, keys.pub + 32);
    Bytes k = one_shot_scalar(ram, rd.msg);
    sc_muladd(sig + 32, k.data(), keys.a, r);
    EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get()));

    // The same construction without the small-order point is accepted.
    ge_encode(sig, ge_scalarmult(ge_base(), r));
    ram.assign(sig, sig + 32);
    ram.insert(ram.end(), keys.pub, keys.pub + 32);
    k = one_shot_scalar(ram, rd.msg);
    sc_muladd(sig + 32, k.data(), keys.a, r);
    EXPECT_EQ(1, orba_verify_stream(sig, keys.pub, rd.get()));
}

TEST(SignStream, UndecodableKeyOrRIsRefused) {
    Keys keys;
    MemMsgReader rd(pattern_bytes(20));
    uint8_t sig[64];
    ASSERT_EQ(0, orba_sign_stream(kSecret, keys.pub, rd.get(), sig));
    // Find a y for which no x exists.
    uint8_t bad[32] = {};
    ge p;
    for (bad[0] = 2; ge_decode(p, bad); bad[0]++) {
    }
    EXPECT_EQ(0, orba_verify_stream(sig, bad, rd.get()));
    std::memcpy(sig, bad, 32);
    EXPECT_EQ(0, orba_verify_stream(sig, keys.pub, rd.get()));
}

}  // namespace
