// SPDX-License-Identifier: BSD-2-Clause
// The current codec against a frozen copy of the one it replaced (namespace
// orba_ref): on the same inputs every packed byte, every return value and
// every decode result must be identical, including output limits, damaged
// and truncated streams, and argument bounds. Buffers are sized exactly, so
// the sanitizers see any access past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../liborba/shared/lz_tokens.h"
#include "orbavfs/lz_unpack.h"
#include "orbawrite/lz_pack.h"
#include "ref_arith.h"
#include "ref_codec.h"
#include "shared/arith.h"
#include "test_support.h"

using lztok::Bytes;
using lztok::lit;
using lztok::match;

namespace {

// --- inputs ---------------------------------------------------------------

// Words drawn with a skewed choice, so that matches of all lengths occur
// at near and far distances.
Bytes wordy(size_t n, uint32_t seed) {
    static const char *const words[] = {"the", "chunk", "archive", "member", "of", "a",
                                        "stream", "\n", "int32_t", "return", "{", "}",
                                        "    ", "match", "literal", "0x7FFF", ";", "decoder"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        unsigned r = rng() % 1000;
        const char *w = words[(r * r / 1000) % std::size(words)];
        out.insert(out.end(), w, w + strlen(w));
        if (rng() % 3) out.push_back(' ');
    }
    out.resize(n);
    return out;
}

// Little-endian records with slowly changing fields and some noise: the
// shape of tables in binaries.
Bytes records(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    uint32_t a = 0x400000, b = 7;
    while (out.size() < n) {
        a += 16 + rng() % 3 * 8;
        if (rng() % 8 == 0) b = rng();
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(a >> (8 * i)));
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(b >> (8 * i)));
    }
    out.resize(n);
    return out;
}

// Runs of one byte and short periods, some longer than the longest match.
Bytes periodic(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        size_t period = 1 + rng() % (rng() % 2 ? 3 : 300);
        size_t len = 1 + rng() % (rng() % 4 ? 2000 : 80000);
        Bytes unit = orbatest::random_bytes(period, rng());
        for (size_t i = 0; i < len && out.size() < n; i++) out.push_back(unit[i % period]);
    }
    return out;
}

// A random block, random filler and the block again: the second copy lies
// just inside or just beyond the window.
Bytes far_repeat(size_t gap, uint32_t seed) {
    Bytes block = orbatest::random_bytes(3000, seed);
    Bytes out = block;
    Bytes filler = orbatest::random_bytes(gap, seed + 1);
    out.insert(out.end(), filler.begin(), filler.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// This repository's own sources, when the tests know where it is.
Bytes own_sources(size_t want) {
    const char *root = std::getenv("ORBA_SOURCE");
    Bytes out;
    if (!root) return out;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "src", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (out.size() >= want) break;
    }
    out.resize(std::min(out.size(), want));
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> inputs() {
    std::vector<Input> v;
    for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64}) {
        v.push_back({"random " + std::to_string(n), orbatest::random_bytes(n, n)});
        v.push_back({"wordy " + std::to_string(n), wordy(n, uint32_t(n))});
        v.push_back({"zeros " + std::to_string(n), Bytes(n, 0)});
    }
    for (size_t n : {1000, 65535, 65536, 65537}) {
        v.push_back({"text " + std::to_string(n), orbatest::text_bytes(n, n)});
        v.push_back({"wordy " + std::to_string(n), wordy(n, uint32_t(n) + 1)});
        v.push_back({"records " + std::to_string(n), records(n, uint32_t(n))});
        v.push_back({"periodic " + std::to_string(n), periodic(n, uint32_t(n))});
    }
    v.push_back({"random 65536", orbatest::random_bytes(65536, 99)});
    v.push_back({"ones 70000", Bytes(70000, 0xFF)});
    v.push_back({"periodic 200000", periodic(200000, 5)});
    v.push_back({"wordy 200000", wordy(200000, 6)});
    v.push_back({"repeat in window", far_repeat(65536 - 3000 - 1, 7)});
    v.push_back({"repeat past window", far_repeat(65536 - 3000 + 1, 8)});
    Bytes own = own_sources(150000);
    if (!own.empty()) v.push_back({"own sources", own});
    return v;
}

// --- packers ---------------------------------------------------------------

// coder: 0 / 1 = lz_pack with that lazy flag, 2 = lz_pack_literals.
struct Packed {
    int32_t result;
    Bytes buf;  // the whole output buffer, untouched bytes included
};

template <bool Ref>
Packed run_pack(int coder, const Bytes &in, int32_t limit) {
    Packed p{0, Bytes(size_t(std::max(limit, 0)), 0xA5)};
    uint8_t *out = p.buf.empty() ? nullptr : p.buf.data();
    const int32_t n = int32_t(in.size());
    if constexpr (Ref)
        p.result = coder == 2 ? orba_ref::lz_pack_literals(in.data(), n, out, limit)
                              : orba_ref::lz_pack(nullptr, in.data(), n, out, limit, coder);
    else
        p.result = coder == 2 ? orba::lz_pack_literals(in.data(), n, out, limit)
                              : orba::lz_pack(nullptr, in.data(), n, out, limit, coder);
    return p;
}

// Both packers with one limit; returns the result. Bytes past the limit are
// outside the buffer, so only the buffer itself is compared.
int32_t expect_same_pack(int coder, const Bytes &in, int32_t limit) {
    SCOPED_TRACE(testing::Message() << "coder " << coder << " limit " << limit);
    Packed a = run_pack<true>(coder, in, limit), b = run_pack<false>(coder, in, limit);
    EXPECT_EQ(a.result, b.result);
    auto diff = std::mismatch(a.buf.begin(), a.buf.end(), b.buf.begin());
    EXPECT_TRUE(diff.first == a.buf.end()) << "first differing byte at " << (diff.first - a.buf.begin());
    return a.result;
}

// --- decoders --------------------------------------------------------------

// The reference decoder, the current one and its portable build on one
// stream and output size: same result, and on success the same output. Input and output are exactly sized heap buffers.
void expect_same_unpack(const Bytes &stream, int32_t outsize, const char *what) {
    SCOPED_TRACE(testing::Message() << what << ": " << stream.size() << " bytes into " << outsize);
    Bytes in(stream);
    Bytes out_a(size_t(std::max(outsize, 1)), 0x5A), out_b(out_a), out_c(out_a);
    const uint8_t *p = in.empty() ? nullptr : in.data();
    const int32_t insize = int32_t(in.size());
    const int ra = orba_ref::lz_unpack(p, insize, out_a.data(), outsize);
    const int rb = orba::lz_unpack(p, insize, out_b.data(), outsize);
    const int rc = orba::lz_unpack_portable(p, insize, out_c.data(), outsize);
    ASSERT_EQ(ra, rb);
    ASSERT_EQ(ra, rc);
    if (ra == 1) {
        EXPECT_TRUE(out_a == out_b);
        EXPECT_TRUE(out_a == out_c);
    }
}

// Cuts, bit flips, overwritten bytes, appended bytes and wrong output sizes
// of a valid stream.
void expect_same_on_damage(const Bytes &stream, int32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t s = stream.size();
    expect_same_unpack(stream, n, "valid");
    expect_same_unpack(stream, n - 1, "output one short");
    expect_same_unpack(stream, n + 1, "output one long");
    // Long streams take fewer random cuts and flips, to keep the test quick.
    const bool big = s > 20000;
    const int tries = big ? 0 : 12;
    std::vector<size_t> cuts = {1, 5, s / 2, s - 1};
    if (!big) cuts.insert(cuts.end(), {2, 3, 4, s - 2});
    for (int i = 0; i < tries / 2; i++) cuts.push_back(rng() % s);
    for (size_t c : cuts) {
        if (c >= s) continue;
        expect_same_unpack(Bytes(stream.begin(), stream.begin() + ptrdiff_t(c)), n, "cut");
    }
    for (int i = big ? 2 : 0; i < (big ? 6 : 8 + tries); i++) {
        Bytes bad = stream;
        size_t at = i < 4 ? size_t(i) % s : (i < 8 ? s - 1 - size_t(i - 4) % s : rng() % s);
        if (i % 3 == 2)
            bad[at] = uint8_t(rng());
        else
            bad[at] ^= uint8_t(1u << (rng() % 8));
        expect_same_unpack(bad, n, "damaged");
    }
    Bytes longer = stream;
    longer.insert(longer.end(), {0x00, 0xFF, 0x80, 0x7F});
    expect_same_unpack(longer, n, "trailing bytes");
}

// --- tests ----------------------------------------------------------------

TEST(CodecAB, PackersAgreeAtEveryLevelAndLimit) {
    for (const Input &in : inputs()) {
        SCOPED_TRACE(in.name);
        const int32_t n = int32_t(in.data.size());
        const int32_t roomy = n * 2 + 64;
        for (int coder = 0; coder < 3; coder++) {
            const int32_t size = expect_same_pack(coder, in.data, roomy);
            ASSERT_GE(size, 4);
            // The writer's limits, and each side of the exact fit.
            std::vector<int32_t> limits = {1, 2, 3, 4, 5, 65535, size - 2, size - 1, size, size + 1};
            if (size > 1100) limits.insert(limits.end(), {size / 2, 1023, 1024, 1025});
            for (int32_t limit : limits)
                if (limit > 0 && limit < roomy) expect_same_pack(coder, in.data, limit);
        }
    }
}

// Level 3 packs with literals under the limit one below the LZ result: the
// pair of calls the writer makes, on the same chunk sizes it uses.
TEST(CodecAB, LiteralFallbackUnderTheLzSize) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Bytes chunk = seed == 1 ? orbatest::random_bytes(65536, 3) : wordy(65536, seed);
        const int32_t p = expect_same_pack(1, chunk, 65535);
        expect_same_pack(2, chunk, p >= 2 ? p - 1 : 65535);
    }
}

TEST(CodecAB, ArgumentBounds) {
    const Bytes in = wordy(100, 1);
    struct Case {
        int32_t n, limit;
    } cases[] = {{0, 64}, {-1, 64}, {0x40000000, 64}, {100, 0}, {100, -1}, {100, 0x40000000},
                 {INT32_MIN, 64}, {100, INT32_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.limit);
        uint8_t out_a[8] = {0}, out_b[8] = {0};
        for (int lazy : {0, 1})
            EXPECT_EQ(orba_ref::lz_pack(nullptr, in.data(), c.n, out_a, c.limit, lazy),
                      orba::lz_pack(nullptr, in.data(), c.n, out_b, c.limit, lazy));
        EXPECT_EQ(memcmp(out_a, out_b, sizeof out_a), 0);
    }
    // Limits beyond what a count can report are clamped alike; the buffer
    // only needs room for the stream itself.
    for (int32_t limit : {0x3FFFFFFF, 0x7FFEFFFF, 0x7FFF0000, INT32_MAX}) {
        SCOPED_TRACE(limit);
        Bytes a(512, 0), b(512, 0);
        EXPECT_EQ(orba_ref::lz_pack_literals(in.data(), 100, a.data(), limit),
                  orba::lz_pack_literals(in.data(), 100, b.data(), limit));
        EXPECT_EQ(a, b);
        if (limit <= 0x3FFFFFFF) {
            EXPECT_EQ(orba_ref::lz_pack(nullptr, in.data(), 100, a.data(), limit, 1),
                      orba::lz_pack(nullptr, in.data(), 100, b.data(), limit, 1));
            EXPECT_EQ(a, b);
        }
    }
    for (int32_t limit : {0, -1, INT32_MIN}) {
        uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
        EXPECT_EQ(orba_ref::lz_pack_literals(in.data(), 100, a, limit),
                  orba::lz_pack_literals(in.data(), 100, b, limit));
        EXPECT_EQ(orba_ref::lz_pack_literals(in.data(), 0, a, limit),
                  orba::lz_pack_literals(in.data(), 0, b, limit));
        EXPECT_EQ(memcmp(a, b, 4), 0);
    }
    const uint8_t stream[6] = {0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF};
    for (int32_t insize : {0, -1, 3, 6, 0x20000000})
        for (int32_t outsize : {0, -1, 1, 2, 0x1FFFFFFF, 0x20000000}) {
            uint8_t a[2] = {0, 0}, b[2] = {0, 0};
            // Sizes within the buffers run both; any other fails before work.
            if (insize >= 1 && insize <= 6 && outsize >= 1 && outsize <= 2) {
                EXPECT_EQ(orba_ref::lz_unpack(stream, insize, a, outsize),
                          orba::lz_unpack(stream, insize, b, outsize));
                EXPECT_EQ(memcmp(a, b, 2), 0);
            } else {
                EXPECT_EQ(orba::lz_unpack(stream, insize, b, outsize), 0);
                EXPECT_EQ(orba_ref::lz_unpack(stream, insize, a, outsize), 0);
            }
        }
}

TEST(CodecAB, DecodersAgreeOnValidAndDamagedStreams) {
    uint32_t seed = 1;
    for (const Input &in : inputs()) {
        SCOPED_TRACE(in.name);
        const int32_t n = int32_t(in.data.size());
        for (int coder = 0; coder < 3; coder++) {
            Packed p = run_pack<false>(coder, in.data, n * 2 + 64);
            ASSERT_GE(p.result, 4);
            p.buf.resize(size_t(p.result));
            expect_same_on_damage(p.buf, n, seed++);
        }
    }
}

// Streams no packer makes: runs and matches past the output, matches before
// its start, three-byte matches, long literal stretches.
TEST(CodecAB, DecodersAgreeOnHandMadeTokens) {
    const Bytes data = orbatest::random_bytes(140000, 4);
    const std::vector<std::vector<lztok::Tok>> streams = {
        {lit(5)},
        {lit(3), lit(3)},
        {lit(3), match(3, 3)},
        {lit(3), match(3, 4)},
        {lit(3), match(4, 1)},
        {lit(2), match(3, 2), lit(3), match(65538, 5)},
        {match(3, 1)},
        {lit(1), match(100, 1), lit(7), match(3, 50)},
        {lit(65536), lit(65536), lit(8928)},
        {lit(1000), match(65538, 1000), match(3, 65536), lit(1)},
    };
    for (const auto &toks : streams) {
        Bytes stream = lztok::encode_tokens(toks, data);
        int32_t total = 0;
        for (const auto &t : toks) total += int32_t(t.len);
        for (int32_t n : {total - 1, total, total + 1, 5, 1})
            if (n > 0) expect_same_unpack(stream, n, "tokens");
    }
}

// Random bytes as streams: first bytes below 0x80 get past the quick reject.
TEST(CodecAB, DecodersAgreeOnGarbage) {
    std::mt19937 rng(17);
    for (int i = 0; i < 3000; i++) {
        Bytes junk = orbatest::random_bytes(1 + rng() % 300, uint64_t(i) + 1000);
        if (i % 2) junk[0] &= 0x7F;
        if (i % 5 == 0) junk.resize(std::min<size_t>(junk.size(), 40 + rng() % 40), 0);
        expect_same_unpack(junk, int32_t(1 + rng() % (i % 3 ? 300 : 70000)), "garbage");
    }
}

// The coder itself on a mix of bits, bytes and numbers with skewed and
// random phases: the same bytes, and the same state after each event.
TEST(CodecAB, CodersAgreeEventByEvent) {
    std::mt19937 rng(23);
    Bytes a(300000), b(300000);
    orba_ref::arith_encoder ea(a.data(), int32_t(a.size()));
    orba::arith_encoder eb(b.data(), int32_t(b.size()));
    orba_ref::model_set ma;
    orba::model_set mb;
    orba_ref::model_reset(ma);
    orba::model_reset(mb);
    for (int i = 0; i < 60000; i++) {
        const bool skew = i % 9000 < 3000;
        const unsigned kind = rng() % 3, ctx = rng() % 2;
        const unsigned v = skew ? 0xFFFFu >> (rng() % 2 * 8) : rng();
        if (kind == 0) {
            ea.encode(ma.token[ctx], v & 1);
            eb.encode(mb.token[ctx], v & 1);
        } else if (kind == 1) {
            ea.encode_byte(ma.literal, ctx, v & 0xFF);
            eb.encode_byte(mb.literal, ctx, v & 0xFF);
        } else {
            ea.encode_number(ma.length, v & 0xFFFF);
            eb.encode_number(mb.length, v & 0xFFFF);
        }
        ASSERT_EQ(ea.count, eb.count) << i;
        ASSERT_EQ(ea.x1, eb.x1) << i;
        ASSERT_EQ(ea.x2(), eb.x2()) << i;
    }
    ASSERT_EQ(ea.flush(), eb.flush());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(memcmp(&ma, &mb, sizeof ma), 0);
}

}  // namespace
