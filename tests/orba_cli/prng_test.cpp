// SPDX-License-Identifier: BSD-2-Clause
// The random generator: how bytes are handed out across generation passes,
// when seeding happens, the weak-seed report, and use from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "keys.h"
#include "orba/orbawrite.h"
#include "prng.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::atomic<int> g_source_calls{0};
std::atomic<size_t> g_source_bytes{0};

// A fixed seed, so that runs can be compared byte for byte.
bool fixed_source(void *buf, size_t n) {
    g_source_calls++;
    g_source_bytes = n;
    auto *p = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(i * 131 + 17);
    return true;
}

bool failing_source(void *buf, size_t n) {
    g_source_calls++;
    std::memset(buf, 0, n);  // and leaves nothing useful behind
    return false;
}

class Prng : public ::testing::Test {
protected:
    void use(bool (*source)(void *, size_t)) {
        prng_set_system_source_for_testing(source);
        prng_reset_for_testing();
        g_source_calls = 0;
    }
    void TearDown() override {
        prng_set_system_source_for_testing(nullptr);
        prng_reset_for_testing();
    }
    Bytes draw(size_t n) {
        Bytes b(n);
        prng_fill(b.data(), n);
        return b;
    }
    // The first n bytes of a freshly seeded generator, drawn in one call.
    Bytes reference_stream(size_t n) {
        use(fixed_source);
        Bytes b = draw(n);
        use(fixed_source);
        return b;
    }
};

TEST_F(Prng, WholePassThenOneByteRunsExactlyOneMorePass) {
    const Bytes ref = reference_stream(2048);
    const Bytes first = draw(1024);
    const uint32_t k_after_pass = prng_pass_counter_for_testing();
    const Bytes one = draw(1);
    EXPECT_EQ(prng_pass_counter_for_testing(), k_after_pass);
    EXPECT_EQ(first, Bytes(ref.begin(), ref.begin() + 1024));
    EXPECT_EQ(one[0], ref[1024]);

    // Seeding ran two passes; the drawn 1024 bytes ran the third at once.
    use(fixed_source);
    prng_is_seed_strong();
    const uint32_t k_seeded = prng_pass_counter_for_testing();
    draw(1024);
    EXPECT_EQ(prng_pass_counter_for_testing(), k_seeded + 1);
    draw(1);
    EXPECT_EQ(prng_pass_counter_for_testing(), k_seeded + 1);
}

TEST_F(Prng, DrawsAcrossAPassBoundaryJoinUp) {
    const Bytes ref = reference_stream(2048);
    prng_is_seed_strong();
    const uint32_t k_seeded = prng_pass_counter_for_testing();
    const Bytes a = draw(1000);
    EXPECT_EQ(prng_pass_counter_for_testing(), k_seeded);
    const Bytes b = draw(48);  // the last 24 bytes of this pass, 24 of the next
    EXPECT_EQ(prng_pass_counter_for_testing(), k_seeded + 1);
    EXPECT_EQ(a, Bytes(ref.begin(), ref.begin() + 1000));
    EXPECT_EQ(b, Bytes(ref.begin() + 1000, ref.begin() + 1048));
}

TEST_F(Prng, EmptyRequestsChangeNothingAndDoNotSeed) {
    use(fixed_source);
    Bytes buf(8, 0x5a);
    prng_fill(nullptr, 16);
    prng_fill(buf.data(), 0);
    EXPECT_EQ(g_source_calls, 0);
    EXPECT_EQ(buf, Bytes(8, 0x5a));
    EXPECT_EQ(prng_pass_counter_for_testing(), 0u);

    // The first real request seeds, once, asking for 1036 bytes.
    draw(1);
    draw(3000);
    EXPECT_TRUE(prng_is_seed_strong());
    EXPECT_EQ(g_source_calls, 1);
    EXPECT_EQ(g_source_bytes, 1036u);
    // Nothing empty between draws disturbs the sequence either.
    const Bytes ref = reference_stream(20);
    Bytes a = draw(10);
    prng_fill(nullptr, 5);
    Bytes b = draw(10);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, ref);
}

TEST_F(Prng, FailingSystemSourceIsReportedAsWeak) {
    use(failing_source);
    EXPECT_EQ(prng_is_seed_strong(), 0);
    EXPECT_EQ(g_source_calls, 1);
    // The fallback still gives varied output and usable keys.
    Bytes b = draw(4096);
    std::sort(b.begin(), b.end());
    EXPECT_GT(std::unique(b.begin(), b.end()) - b.begin(), 250);
    for (int i = 0; i < 100; i++) {
        uint8_t key[32];
        orba_cli::generate_private_key(key);
        EXPECT_EQ(orbawr_is_good_privkey(key), 1);
    }
    EXPECT_EQ(prng_is_seed_strong(), 0);
    EXPECT_EQ(g_source_calls, 1);

    // The real source of this machine works.
    use(nullptr);
    EXPECT_EQ(prng_is_seed_strong(), 1);
}

TEST_F(Prng, GeneratedKeysAlwaysPassTheQualityTest) {
    use(nullptr);
    for (int i = 0; i < 2000; i++) {
        uint8_t key[32];
        orba_cli::generate_private_key(key);
        ASSERT_EQ(orbawr_is_good_privkey(key), 1);
    }
}

// Threads seed once and never receive the same bytes.
TEST_F(Prng, ThreadsShareOneSeedAndNeverGetTheSameBytes) {
    use(fixed_source);
    constexpr int kThreads = 8, kDraws = 200, kSize = 24;
    std::vector<Bytes> got(kThreads * kDraws);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int d = 0; d < kDraws; d++) {
                got[t * kDraws + d].resize(kSize);
                prng_fill(got[t * kDraws + d].data(), kSize);
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(g_source_calls, 1);
    // Together the draws are exactly the single-threaded stream, in some order.
    Bytes all;
    for (const auto &g : got) all.insert(all.end(), g.begin(), g.end());
    Bytes ref = reference_stream(all.size());
    std::vector<Bytes> pieces, ref_pieces;
    for (size_t i = 0; i < all.size(); i += kSize) {
        pieces.emplace_back(all.begin() + i, all.begin() + i + kSize);
        ref_pieces.emplace_back(ref.begin() + i, ref.begin() + i + kSize);
    }
    std::sort(pieces.begin(), pieces.end());
    std::sort(ref_pieces.begin(), ref_pieces.end());
    EXPECT_EQ(pieces, ref_pieces);
}

}  // namespace
