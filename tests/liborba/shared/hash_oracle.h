// SPDX-License-Identifier: BSD-2-Clause
// What the SHA-256 and SHA-512 tests share: digests as hex text, and
// OpenSSL as the oracle for every message length fed in uneven pieces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace orbatest {

inline std::string hex(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Every length from 0 to max_len of a seeded random message, fed to the
// hash under test in pieces of each step (then an empty update), against
// oracle(msg, len, digest) on the whole message.
template <class Ctx, size_t DigestSize, class Init, class Update, class Final, class Oracle>
void expect_oracle_for_all_lengths(Init init, Update update, Final final, Oracle oracle,
                                   size_t max_len, unsigned seed, std::initializer_list<size_t> steps) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> msg(max_len);
    for (auto &b : msg) b = static_cast<uint8_t>(rng());
    for (size_t len = 0; len <= msg.size(); len++) {
        uint8_t want[DigestSize];
        oracle(msg.data(), len, want);
        for (size_t step : steps) {
            Ctx ctx;
            init(&ctx);
            for (size_t off = 0; off < len; off += step)
                update(&ctx, msg.data() + off, std::min(step, len - off));
            update(&ctx, nullptr, 0);
            uint8_t got[DigestSize];
            final(&ctx, got);
            ASSERT_EQ(0, std::memcmp(want, got, DigestSize)) << "len " << len << " step " << step;
        }
    }
}

}  // namespace orbatest
