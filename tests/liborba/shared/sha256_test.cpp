// SPDX-License-Identifier: BSD-2-Clause
// SHA-256: the FIPS 180-4 examples, and OpenSSL as an oracle for every
// length around the padding boundaries fed in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hash_oracle.h"
#include "shared/sha256.h"

namespace {

using orbatest::hex;

TEST(Sha256, PublishedExamples) {
    const struct {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
         "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const auto &c : cases) {
        uint8_t d[32];
        orba_sha256(c.msg.data(), c.msg.size(), d);
        EXPECT_EQ(hex(d, 32), c.digest) << '"' << c.msg << '"';
    }
    // One million 'a', fed in pieces that never line up with the blocks.
    orba_sha256_ctx ctx;
    orba_sha256_init(&ctx);
    const std::string piece(999, 'a');
    size_t left = 1000000;
    while (left) {
        const size_t n = left < piece.size() ? left : piece.size();
        orba_sha256_update(&ctx, piece.data(), n);
        left -= n;
    }
    uint8_t d[32];
    orba_sha256_final(&ctx, d);
    EXPECT_EQ(hex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length up to a few blocks, split into pieces of every size pattern
// that crosses the partial-block paths, against OpenSSL.
TEST(Sha256, MatchesOpenSslForAllLengthsAndSplits) {
    orbatest::expect_oracle_for_all_lengths<orba_sha256_ctx, 32>(
        orba_sha256_init, orba_sha256_update, orba_sha256_final,
        [](const uint8_t *m, size_t n, uint8_t *d) { SHA256(m, n, d); }, 300, 11,
        {1, 13, 55, 63, 64, 65, 300});
}

// Both block functions give the same state from any state and blocks (on a
// processor without the SHA extensions both calls run the plain one).
TEST(Sha256, BothBlockFunctionsAgree) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(64 * 9);
    for (int round = 0; round < 200; round++) {
        uint32_t a[8], b[8];
        for (int i = 0; i < 8; i++) a[i] = b[i] = static_cast<uint32_t>(rng());
        for (auto &x : data) x = static_cast<uint8_t>(rng());
        const size_t blocks = 1 + round % 9;
        orba_sha256_compress_for_testing(0, a, data.data(), blocks);
        orba_sha256_compress_for_testing(1, b, data.data(), blocks);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round;
    }
    if (!orba_sha256_has_shani()) GTEST_SKIP() << "no SHA extensions: only the plain path ran";
}

}  // namespace
