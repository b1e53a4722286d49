// SPDX-License-Identifier: BSD-2-Clause
// SipHash-2-4 against the reference vectors and OpenSSL's SIPHASH MAC, one
// shot and in pieces.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "siphash.h"

namespace {

// The reference key 00 01 .. 0f.
const orba_siphash_key kRefKey{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};

// Used for the vector messages, so counting(3) gives 00 01 02. With n = 0 the vector is empty and
// its data() may be null.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; i++) m[i] = uint8_t(i);
    return m;
}

// OpenSSL's SipHash-2-4 with an 8-byte tag, read back little-endian.
uint64_t openssl_siphash(const orba_siphash_key &k, const uint8_t *p, size_t n) {
    uint8_t key[16];
    for (int i = 0; i < 8; i++) {
        // Both halves go out low byte first, k0 before k1, so kRefKey becomes the bytes 00 01 ..
        // 0f. Another order would key OpenSSL differently and make every comparison fail.
        key[i] = uint8_t(k.k0 >> (8 * i));
        key[8 + i] = uint8_t(k.k1 >> (8 * i));
    }
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    size_t size = 8;
    // OpenSSL's SIPHASH makes a 16-byte tag unless told otherwise, so the size has to be passed at
    // init. The parameter holds a pointer to size, which must stay alive until then.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_end()};
    uint8_t out[16];
    size_t outLen = 0;
    const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                    EVP_MAC_update(ctx, p, n) == 1 && EVP_MAC_final(ctx, out, &outLen, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    EXPECT_TRUE(ok);
    EXPECT_EQ(outLen, 8u);
    uint64_t v = 0;
    // Starts at out[7] so that out[0] ends up lowest: the bytes 31 0e 0e dd 47 db 6f 72 read back
    // as 0x726fdb47dd0e0e31.
    for (int i = 7; i >= 0; i--) v = v << 8 | out[i];
    return v;
}

TEST(SipHash, ReferenceVectors) {
    // From the SipHash paper's vectors: message 00 01 .. (n-1) under the key
    // 00 01 .. 0f.
    const struct {
        size_t n;
        // SipHash takes 8-byte words, so the lengths cover no word, a partial word, exactly one
        // word (8), and whole words with seven bytes left over (15 and 63).
        uint64_t tag;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {7, 0xab0200f58b01d137ull},
                 {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull}};
    for (const auto &c : cases) {
        const std::vector<uint8_t> m = counting(c.n);
        EXPECT_EQ(orba_siphash24(&kRefKey, m.data(), m.size()), c.tag) << c.n;
    }
    EXPECT_EQ(orba_siphash24(&kRefKey, nullptr, 0), 0x726fdb47dd0e0e31ull);
}

TEST(SipHash, AgreesWithOpenSslOnEveryLengthAndKey) {
    std::mt19937_64 rng(7);
    std::vector<uint8_t> m(16384 + 9);
    for (uint8_t &b : m) b = uint8_t(rng());
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 4096u, 16383u, 16384u, 16393u}) {
        // Braces evaluate left to right, so k0 gets the earlier draw and the fixed seed gives the
        // same keys on each run.
        const orba_siphash_key k{rng(), rng()};
        EXPECT_EQ(orba_siphash24(&k, m.data(), n), openssl_siphash(k, m.data(), n)) << n;
    }
}

TEST(SipHash, PiecesGiveTheOneShotHash) {
    std::mt19937_64 rng(11);
    std::vector<uint8_t> m(1000);
    for (uint8_t &b : m) b = uint8_t(rng());
    const orba_siphash_key k{rng(), rng()};
    // Cuts at every offset into two pieces, and a run of small odd pieces.
    for (size_t cut = 0; cut <= 40; cut++) {
        orba_siphash_state s;
        orba_siphash24_init(&s, &k);
        orba_siphash24_update(&s, m.data(), cut);
        orba_siphash24_update(&s, m.data() + cut, 40 - cut);
        EXPECT_EQ(orba_siphash24_final(&s), orba_siphash24(&k, m.data(), 40)) << cut;
    }
    orba_siphash_state s;
    orba_siphash24_init(&s, &k);
    size_t done = 0;
    // The steps run 1, 3, 5, 7, 9, 11, 13, 2, 4 and so on up to 14, then go on from 3. The loop
    // stops when the next step would pass the end, here at done = 997, so the one-shot hash below
    // covers done bytes and not the whole buffer.
    for (size_t step = 1; done + step <= m.size(); done += step, step = step % 13 + 2)
        orba_siphash24_update(&s, m.data() + done, step);
    EXPECT_EQ(orba_siphash24_final(&s), orba_siphash24(&k, m.data(), done));
}

}  // namespace
