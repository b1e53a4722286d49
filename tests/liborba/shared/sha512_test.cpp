// SPDX-License-Identifier: BSD-2-Clause
// SHA-512: the FIPS 180-4 examples, and OpenSSL as an oracle for every
// length around the padding boundaries fed in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hash_oracle.h"
#include "shared/sha512.h"

namespace {

using orbatest::hex;

std::string digest_hex(const std::string &msg) {
    uint8_t d[64];
    orba_sha512(msg.data(), msg.size(), d);
    return hex(d, 64);
}

TEST(Sha512, PublishedExamples) {
    EXPECT_EQ(digest_hex(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(digest_hex("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(digest_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                         "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
    // One million 'a', fed in pieces that never line up with the blocks.
    orba_sha512_ctx ctx;
    orba_sha512_init(&ctx);
    std::string piece(999, 'a');
    size_t left = 1000000;
    while (left) {
        size_t n = left < piece.size() ? left : piece.size();
        orba_sha512_update(&ctx, piece.data(), n);
        left -= n;
    }
    uint8_t d[64];
    orba_sha512_final(&ctx, d);
    EXPECT_EQ(hex(d, 64),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Every length up to a few blocks, split into pieces of every size pattern
// that crosses the partial-block paths, against OpenSSL.
TEST(Sha512, MatchesOpenSslForAllLengthsAndSplits) {
    orbatest::expect_oracle_for_all_lengths<orba_sha512_ctx, 64>(
        orba_sha512_init, orba_sha512_update, orba_sha512_final,
        [](const uint8_t *m, size_t n, uint8_t *d) { SHA512(m, n, d); }, 600, 7,
        {1, 17, 111, 127, 128, 129, 600});
}

// Every block function this processor has (the plain one always) gives the
// plain one's state for runs of 1 to 9 blocks (pairs and an odd last one)
// from a non-initial state.
TEST(Sha512, EveryBlockPathMatchesThePlainOne) {
    std::mt19937_64 rng(11);
    std::vector<uint8_t> data(9 * ORBA_SHA512_BLOCK);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    uint64_t start[8];
    for (auto &w : start) w = rng();
    for (int path = ORBA_SHA512_PATH_BMI2; path <= orba_sha512_best_path(); path++)
        for (size_t blocks = 1; blocks <= 9; blocks++) {
            uint64_t want[8], got[8];
            std::memcpy(want, start, sizeof want);
            std::memcpy(got, start, sizeof got);
            orba_sha512_compress_for_testing(ORBA_SHA512_PATH_PLAIN, want, data.data(), blocks);
            orba_sha512_compress_for_testing(path, got, data.data(), blocks);
            EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << "path " << path << ", " << blocks << " blocks";
        }
}

// Whole messages of up to 12 blocks, one update each, at every length
// within 3 bytes of a block boundary, against OpenSSL: the paired blocks
// with every padding case after them.
TEST(Sha512, MatchesOpenSslAroundEveryBlockBoundaryInOneUpdate) {
    std::mt19937 rng(3);
    std::vector<uint8_t> msg(12 * ORBA_SHA512_BLOCK + 3);
    for (auto &b : msg) b = static_cast<uint8_t>(rng());
    for (size_t edge = 0; edge <= 12 * ORBA_SHA512_BLOCK; edge += ORBA_SHA512_BLOCK)
        for (size_t len = edge < 3 ? 0 : edge - 3; len <= edge + 3; len++) {
            uint8_t want[64], got[64];
            SHA512(msg.data(), len, want);
            orba_sha512(msg.data(), len, got);
            EXPECT_EQ(orbatest::hex(want, 64), orbatest::hex(got, 64)) << len;
        }
}

}  // namespace
