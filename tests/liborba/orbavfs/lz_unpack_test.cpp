// SPDX-License-Identifier: BSD-2-Clause
// The stream decoder: known streams, the grammar's bounds, argument checks,
// and damaged input (which must fail cleanly, never touching memory outside
// the two buffers: run under the sanitizers).
#include "orbavfs/lz_unpack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../shared/lz_tokens.h"
#include "orbawrite/lz_pack.h"
#include "test_support.h"

using lztok::Bytes;
using lztok::lit;
using lztok::match;
using lztok::Tok;

namespace {

const Bytes kHelloStream = {0x7D, 0x65, 0xE5, 0xE4, 0x18, 0x37, 0x66, 0xB4, 0x6D, 0x0D,
                            0xFE, 0x1D, 0x39, 0x77, 0xCF, 0x04, 0x11, 0xEB, 0x7C, 0x0B};

std::string hello_text() {
    std::string s;
    for (int i = 0; i < 3; i++) s += "hello hello hello hello world";
    return s;
}

// Decodes into an exactly sized heap buffer, so that any write past it is
// caught by the address sanitizer; the input is exactly sized too.
int unpack(const Bytes &in, size_t outsize, Bytes *out = nullptr) {
    Bytes inbuf(in);
    Bytes buf(outsize);
    int r = orba::lz_unpack(inbuf.empty() ? nullptr : inbuf.data(), int32_t(inbuf.size()), buf.data(),
                      int32_t(outsize));
    if (out) *out = buf;
    return r;
}

TEST(LzUnpack, KnownStreams) {
    struct Case {
        Bytes in;
        std::string out;
    } cases[] = {
        {{0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF}, "a"},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::string(1, '\0')},
        {{0x7E, 0xE1, 0xDF, 0xEE, 0x70, 0x1E, 0x43}, "xyz"},
        {{0x7C, 0xE7, 0xA6, 0x9C, 0x06, 0xDC, 0xDF, 0xDB, 0xD0, 0x7F, 0xFF}, "abcdefg"},
        {kHelloStream, hello_text()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Bytes out;
        ASSERT_EQ(unpack(c.in, c.out.size(), &out), 1);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}

TEST(LzUnpack, OutputSizeMustMatchStream) {
    EXPECT_EQ(unpack(kHelloStream, 86), 0);
    EXPECT_EQ(unpack(kHelloStream, 88), 0);
    Bytes cut(kHelloStream.begin(), kHelloStream.end() - 1);
    EXPECT_EQ(unpack(cut, 87), 0);
    Bytes longer = kHelloStream;
    longer.insert(longer.end(), {0x00, 0xFF, 0x12});
    EXPECT_EQ(unpack(longer, 87), 1);  // trailing bytes are never read
}

TEST(LzUnpack, BadSizesFailWithoutTouchingOutput) {
    const uint8_t in[8] = {0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF, 0, 0};
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    struct Case {
        int32_t insize, outsize;
    } cases[] = {{0, 1}, {6, 0}, {-1, 1}, {6, -1}, {0x20000000, 1}, {6, 0x20000000},
                 {INT32_MIN, 1}, {6, INT32_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.insize << " " << c.outsize);
        EXPECT_EQ(orba::lz_unpack(in, c.insize, out, c.outsize), 0);
        EXPECT_EQ(out[0], 0xAA);
    }
    EXPECT_EQ(orba::lz_unpack(in, 6, out, 1), 1);
    EXPECT_EQ(out[0], 'a');
}

TEST(LzUnpack, StreamOpeningInUpperHalfFails) {
    // These code values decode a match as the first token.
    for (Bytes in : {Bytes{0x80, 0, 0, 0, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}}) {
        EXPECT_EQ(unpack(in, 1), 0);
    }
    EXPECT_EQ(unpack({0x7F, 0xE7, 0xBF}, 1), 0);  // shorter than the code value
}

// Streams built token by token, including ones no packer would make.
TEST(LzUnpack, GrammarBounds) {
    const Bytes data = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    struct Case {
        const char *name;
        std::vector<Tok> toks;
        size_t outsize;
        int expect;
        std::string out;
    } cases[] = {
        {"run longer than output", {lit(5)}, 4, 0, ""},
        {"run then too long run", {lit(3), lit(3)}, 5, 0, ""},
        {"distance equal to position", {lit(3), match(3, 3)}, 6, 1, "abcabc"},
        {"distance one beyond position", {lit(3), match(3, 4)}, 6, 0, ""},
        {"match past output end", {lit(3), match(4, 1)}, 6, 0, ""},
        {"three-byte match", {lit(2), match(3, 2)}, 5, 1, "ababa"},
        {"match at start", {match(3, 1)}, 3, 0, ""},
        {"overlapping repeat", {lit(1), match(100, 1)}, 101, 1, std::string(101, 'a')},
        {"literals after match", {lit(2), match(4, 1), lit(2)}, 8, 1, "abbbbbgh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = lztok::encode_tokens(c.toks, data);
        Bytes out;
        ASSERT_EQ(unpack(stream, c.outsize, &out), c.expect);
        if (c.expect) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
        }
    }
}

TEST(LzUnpack, LiteralSelectorIgnoresMatches) {
    // The literal after the match follows 0x41 (bit 7 clear), while the last
    // output byte is 0xC3 (set): coding it under the wrong set decodes junk.
    const Bytes data = {0xC3, 0x41, 0, 0, 0, 0xC3, 0x7F, 0x90};
    Bytes stream = lztok::encode_tokens({lit(2), match(3, 2), lit(3)}, data);
    Bytes out;
    ASSERT_EQ(unpack(stream, 8, &out), 1);
    EXPECT_EQ(out, (Bytes{0xC3, 0x41, 0xC3, 0x41, 0xC3, 0xC3, 0x7F, 0x90}));
}

TEST(LzUnpack, LongLiteralStretchIsSeveralRuns) {
    Bytes data = orbatest::random_bytes(140000, 7);
    Bytes stream = lztok::encode_tokens({lit(65536), lit(65536), lit(8928)}, data);
    Bytes out;
    ASSERT_EQ(unpack(stream, data.size(), &out), 1);
    EXPECT_EQ(out, data);
}

// Every cut and every single-bit flip of a packed text, and random garbage:
// cuts fail, and nothing is accessed outside the buffers.
TEST(LzUnpack, DamagedStreamsFailCleanly) {
    Bytes text = orbatest::text_bytes(3000, 5);
    Bytes packed(8192);
    int32_t n = orba::lz_pack(nullptr, text.data(), int32_t(text.size()), packed.data(), 8192, 1);
    ASSERT_GT(n, 4);
    packed.resize(size_t(n));
    ASSERT_EQ(unpack(packed, text.size()), 1);

    for (size_t len = 1; len < packed.size(); len++)
        EXPECT_EQ(unpack(Bytes(packed.begin(), packed.begin() + len), text.size()), 0) << len;

    for (size_t bit = 0; bit < packed.size() * 8; bit++) {
        Bytes bad = packed;
        bad[bit / 8] ^= uint8_t(1u << (bit % 8));
        // Flips in the final bytes may leave every decision unchanged, so
        // success is allowed; only memory safety is at stake.
        unpack(bad, text.size());
        unpack(bad, text.size() / 2);
        unpack(bad, text.size() * 2);
    }

    std::mt19937 rng(11);
    for (int i = 0; i < 3000; i++) {
        Bytes junk = orbatest::random_bytes(1 + rng() % 200, i);
        unpack(junk, 1 + rng() % 70000);
    }
}

}  // namespace
