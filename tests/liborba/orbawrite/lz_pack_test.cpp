// SPDX-License-Identifier: BSD-2-Clause
// The two packers: exact output bytes, the parse against a plain reference,
// limits and errors, memory use, and round trips through the decoder.
#include "orbawrite/lz_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>

#include "../shared/lz_tokens.h"
#include "orbavfs/lz_unpack.h"
#include "test_support.h"

using lztok::Bytes;
using lztok::lit;
using lztok::match;
using lztok::Tok;

namespace {

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string hello_text() {
    std::string s;
    for (int i = 0; i < 3; i++) s += "hello hello hello hello world";
    return s;
}

// coder: 0 / 1 = lz_pack with that lazy flag, 2 = lz_pack_literals.
int32_t pack(int coder, const Bytes &in, Bytes *out, int32_t limit) {
    // The buffer holds exactly limit bytes of 0xEE, so a write past the limit leaves the vector. A
    // negative limit gives an empty buffer but still reaches the packer unchanged.
    out->assign(size_t(std::max(limit, 0)), 0xEE);
    int32_t r = coder == 2 ? orba::lz_pack_literals(in.data(), int32_t(in.size()), out->data(), limit)
                           : orba::lz_pack(nullptr, in.data(), int32_t(in.size()), out->data(), limit,
                                     coder);
    // Only a success trims the buffer to the stream. After an error it keeps its limit bytes,
    // which OutputLimit reads to check the prefix.
    if (r > 0) out->resize(size_t(r));
    return r;
}

Bytes pack(int coder, const Bytes &in) {
    Bytes out;
    // Twice the input plus 64 leaves room even for tiny or empty input. The cap stays one below
    // 0x40000000, a limit lz_pack answers with LZ_PACK_E_ARGS.
    int32_t limit = int32_t(std::min<size_t>(in.size() * 2 + 64, 0x3FFFFFFF));
    EXPECT_GT(pack(coder, in, &out, limit), 0);
    return out;
}

std::vector<Tok> tokens_of(const Bytes &stream, const Bytes &in) {
    std::vector<Tok> toks;
    Bytes out;
    // EXPECT is used because gtest's ASSERT macros return without a value and so compile only in
    // void functions. After a bad stream the caller still gets the tokens decoded so far.
    EXPECT_TRUE(lztok::decode_tokens(stream, in.size(), &toks, &out));
    EXPECT_EQ(out, in);
    return toks;
}

// The parse written the plain way: every earlier position with the same
// four bytes is a candidate, searched exhaustively from the nearest.
class ReferencePacker {
public:
    // Keeps a reference, so the input must outlive the packer.
    ReferencePacker(const Bytes &in, bool lazy) : in_(in), n_(int32_t(in.size())), lazy_(lazy) {}

    // Yields literal runs and matches in input order. For hello_text(), 87 bytes, that is 6
    // literals, 18 bytes from distance 6, 5 literals ("world"), then 58 bytes from distance 29.
    std::vector<Tok> parse() {
        std::vector<Tok> toks;
        int32_t lit_start = 0;
        auto flush_literals = [&](int32_t end) {
            // One run holds at most 65536 bytes, so 140000 literals become 65536, 65536 and 8928.
            // When two matches touch, lit_start equals end and no empty run is pushed.
            for (int32_t s = lit_start; s < end; s += 65536)
                toks.push_back(lit(uint32_t(std::min(end - s, 65536))));
        };
        // Position 0 has nothing before it to copy, so the search begins at 1. Inputs under 7
        // bytes skip the loop and go out as literals.
        int32_t p = 1;
        if (n_ < 7) p = n_;
        // value() reads four bytes, so the last position searched is n_ - 4.
        while (p < n_ - 3) {
            // A beat of 3 makes 4 the shortest match.
            int32_t d = 0, len = search(p, 3, &d);
            if (!len) {
                p++;
                continue;
            }
            // A longer match at p + 1 needs len + 1 bytes there, hence the bound. It also keeps
            // value(p + 1) inside the input, as len is at least 4.
            while (lazy_ && p + 1 + len < n_) {
                int32_t d2 = 0, len2 = search(p + 1, len, &d2);
                if (!len2) break;
                // lit_start stays put, so the byte stepped over joins the pending literals. The
                // loop then tries again from the new position and stops at the first step that
                // brings no gain.
                p++, len = len2, d = d2;
            }
            flush_literals(p);
            toks.push_back(match(uint32_t(len), uint32_t(d)));
            p += len;
            lit_start = p;
        }
        flush_literals(n_);
        return toks;
    }

private:
    uint32_t value(int32_t p) const {
        // The top byte is cast before its shift because a byte of 0x80 or more shifted by 24 would
        // not fit a signed int.
        return in_[p] | in_[p + 1] << 8 | in_[p + 2] << 16 | uint32_t(in_[p + 3]) << 24;
    }

    // Longest (then nearest) match longer than beat among positions < p.
    int32_t search(int32_t p, int32_t beat, int32_t *dist) {
        // Enters every position below p, including those inside matches that parse() jumped over.
        // This relies on p never going down between calls; otherwise the lists would hold
        // positions at or after p.
        while (indexed_ < p) {
            positions_[value(indexed_)].push_back(indexed_);
            indexed_++;
        }
        // A match may run neither past the input nor over 65536 bytes. If beat already equals this
        // cap, the loop below does not start and the result is 0.
        int32_t m = std::min(n_ - p, 65536), best = beat;
        auto it = positions_.find(value(p));
        if (it == positions_.end()) return 0;
        const std::vector<int32_t> &cands = it->second;
        // Positions were added in rising order, so walking backwards meets the nearest first and
        // may stop at the first one beyond 65536. The strict comparison below keeps the nearer
        // candidate when lengths tie.
        for (auto q = cands.rbegin(); q != cands.rend() && *q >= p - 65536 && best < m; ++q) {
            int32_t len = 0;
            while (len < m && in_[*q + len] == in_[p + len]) len++;
            if (len > best) best = len, *dist = p - *q;
        }
        return best > beat ? best : 0;
    }

    const Bytes &in_;
    int32_t n_;
    bool lazy_;
    int32_t indexed_ = 0;
    std::unordered_map<uint32_t, std::vector<int32_t>> positions_;
};

// Tokens are compared before bytes so that a failure names the first differing token rather than a
// byte of the packed stream. The byte comparison then also covers how the tokens are coded.
void expect_same_as_reference(const Bytes &in) {
    for (int lazy : {0, 1}) {
        SCOPED_TRACE(lazy ? "lazy" : "greedy");
        std::vector<Tok> want = ReferencePacker(in, lazy).parse();
        Bytes got = pack(lazy, in);
        std::vector<Tok> toks = tokens_of(got, in);
        ASSERT_EQ(toks.size(), want.size());
        for (size_t i = 0; i < toks.size(); i++) {
            ASSERT_EQ(toks[i].len, want[i].len) << "token " << i;
            ASSERT_EQ(toks[i].dist, want[i].dist) << "token " << i;
        }
        EXPECT_EQ(got, lztok::encode_tokens(want, in));
    }
}

TEST(LzPack, KnownOutputs) {
    const Bytes xyz = {0x7E, 0xE1, 0xDF, 0xEE, 0x70, 0x1E, 0x43};
    const Bytes atog = {0x7C, 0xE7, 0xA6, 0x9C, 0x06, 0xDC, 0xDF, 0xDB, 0xD0, 0x7F, 0xFF};
    const Bytes hello = {0x7D, 0x65, 0xE5, 0xE4, 0x18, 0x37, 0x66, 0xB4, 0x6D, 0x0D,
                         0xFE, 0x1D, 0x39, 0x77, 0xCF, 0x04, 0x11, 0xEB, 0x7C, 0x0B};
    // None of these inputs repeats four bytes, so all three coders must agree to the byte.
    // "abcdefg" is the shortest length at which the reference searches at all.
    for (int coder : {0, 1, 2}) {
        SCOPED_TRACE(coder);
        EXPECT_EQ(pack(coder, bytes("xyz")), xyz);
        EXPECT_EQ(pack(coder, bytes("abcdefg")), atog);
        EXPECT_EQ(pack(coder, bytes("a")), (Bytes{0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF}));
    }
    // This text has matches, so the literal coder is left out. No match in it can be improved one
    // byte later, which is why both lazy settings give the same bytes.
    for (int lazy : {0, 1}) EXPECT_EQ(pack(lazy, bytes(hello_text())), hello);
}

TEST(LzPack, LazyTakesTheLongerMatchOneLater) {
    const Bytes in = bytes("xabcdQbcdefghijkl--abcdefghijklmnzzzzabcdefghijklmnop");
    ASSERT_EQ(in.size(), 53u);
    Bytes greedy = pack(0, in), lazy = pack(1, in);
    EXPECT_EQ(greedy.size(), 36u);
    EXPECT_EQ(lazy.size(), 34u);
    // At "abcd" after the hyphens: greedy takes the 4-byte match, lazy codes
    // the 'a' as a literal and takes "bcdefghijkl" from one byte later.
    std::vector<Tok> g = tokens_of(greedy, in), l = tokens_of(lazy, in);
    // Distances follow from the positions: "abcd" at 19 copies from 1, giving 18, while
    // "bcdefghijkl" at 20 copies from 6, giving 14. The lazy literal run therefore covers bytes 0
    // to 19.
    EXPECT_EQ(g[1], match(4, 18));
    EXPECT_EQ(l[0], lit(20));
    EXPECT_EQ(l[1], match(11, 14));
}

TEST(LzPack, ShortInputsAreLiteralsOnly) {
    for (size_t n = 1; n <= 6; n++) {
        Bytes in(n, 'q');  // repetitive, yet too short for a search
        EXPECT_EQ(pack(0, in), pack(2, in)) << n;
        EXPECT_EQ(pack(1, in), pack(2, in)) << n;
    }
    // Only the literal coder takes empty input; lz_pack returns LZ_PACK_E_ARGS for a length of 0.
    EXPECT_EQ(pack(2, Bytes{}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(LzPack, OutputLimit) {
    const Bytes hello = bytes(hello_text());
    Bytes out;
    // The stream is 20 bytes long, so 19 must fail and exactly 20 must succeed without any spare
    // room.
    EXPECT_EQ(pack(1, hello, &out, 19), LZ_PACK_E_OVERFLOW);
    EXPECT_EQ(pack(1, hello, &out, 20), 20);
    const Bytes text = orbatest::text_bytes(20000, 3);
    for (int coder : {0, 1, 2}) {
        SCOPED_TRACE(coder);
        EXPECT_EQ(pack(coder, bytes("xyz"), &out, 3), LZ_PACK_E_OVERFLOW);
        Bytes full = pack(coder, text);
        for (int32_t limit : {3, 100, int32_t(full.size()) - 1}) {
            // With the limit one short of the full size, only the first full.size() - 4 bytes are
            // compared, so the last three in the buffer may differ.
            ASSERT_EQ(pack(coder, text, &out, limit), LZ_PACK_E_OVERFLOW);
            // The prefix is the stream's own; nothing lands past the limit.
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::min<size_t>(limit, full.size() - 4),
                                   full.begin()));
        }
        EXPECT_EQ(pack(coder, text, &out, int32_t(full.size())), int32_t(full.size()));
    }
    // The limit is smaller than the first literal run of 65536 bytes, so checking for space only
    // between runs would not be enough.
    const Bytes noise = orbatest::random_bytes(100000, 4);
    EXPECT_EQ(pack(2, noise, &out, 50000), LZ_PACK_E_OVERFLOW);
}

TEST(LzPack, BadArgumentsAndMemory) {
    orbatest::CountingMemman mm;
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[64];
    struct Case {
        int32_t n, limit;
    } bad[] = {{0, 64}, {-1, 64}, {0x40000000, 64}, {8, 0}, {8, -5}, {8, 0x40000000}};
    // The output is refilled for each case, so an untouched first byte shows that the arguments
    // were refused before writing began.
    for (const Case &c : bad) {
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(orba::lz_pack(mm.wr(), in, c.n, out, c.limit, 1), LZ_PACK_E_ARGS);
        EXPECT_EQ(out[0], 0xEE);
    }
    // Refused arguments must not even ask for memory.
    EXPECT_EQ(mm.attempts, 0u);

    EXPECT_GT(orba::lz_pack(mm.wr(), in, 8, out, 64, 0), 0);
    EXPECT_EQ(orba::lz_pack(mm.wr(), in, 8, out, 3, 1), LZ_PACK_E_OVERFLOW);
    EXPECT_EQ(mm.allocations, 2u);  // one per call
    EXPECT_EQ(mm.live, 0);

    // The two calls above made one allocation each, so the third request is the one made by the
    // next call.
    mm.fail_at = 3;
    EXPECT_EQ(orba::lz_pack(mm.wr(), in, 8, out, 64, 1), LZ_PACK_E_NOMEM);
    EXPECT_EQ(mm.live, 0);
}

TEST(LzPack, EqualBytesBecomeDistanceOneMatches) {
    // The first byte has to be a literal. The reference then takes 65536 bytes and the remaining
    // 4463, both from distance 1 because the nearest candidate wins ties.
    const Bytes in(70000, 0x5A);
    for (int lazy : {0, 1}) {
        std::vector<Tok> toks = tokens_of(pack(lazy, in), in);
        ASSERT_GE(toks.size(), 2u);
        EXPECT_EQ(toks[0], lit(1));
        for (size_t i = 1; i < toks.size(); i++) {
            EXPECT_EQ(toks[i].dist, 1u);
            EXPECT_LE(toks[i].len, 65536u);
        }
    }
}

TEST(LzPack, LongNoiseIsSeveralLiteralRuns) {
    const Bytes in = orbatest::random_bytes(140000, 9);
    EXPECT_EQ(tokens_of(pack(2, in), in), (std::vector<Tok>{lit(65536), lit(65536), lit(8928)}));
}

TEST(LzPack, LastFourBytesFromNearestCopy) {
    // "wxyz" occurs at 0 and 10; at position 20 exactly four bytes remain.
    const Bytes in = bytes("wxyz123456wxyz7890abwxyz");
    // Both earlier copies give four bytes, so the tie goes to position 10 and the distance is 20 -
    // 10.
    std::vector<Tok> toks = tokens_of(pack(0, in), in);
    EXPECT_EQ(toks.back(), match(4, 10));
}

TEST(LzPack, WindowIsExactly65536Back) {
    const Bytes block = orbatest::random_bytes(65537, 21);
    for (size_t period : {65536u, 65537u}) {
        SCOPED_TRACE(period);
        Bytes in(block.begin(), block.begin() + long(period));
        // Each appended byte repeats the one exactly period bytes earlier. Distance 65536 is still
        // usable, while 65537 is one too far.
        in.insert(in.end(), block.begin(), block.begin() + 1000);
        std::vector<Tok> toks = tokens_of(pack(0, in), in);
        bool repeat = std::find(toks.begin(), toks.end(), match(1000, 65536)) != toks.end();
        EXPECT_EQ(repeat, period == 65536);
    }
}

// Inputs whose match finding is hard: long chains of equal four-byte values,
// matches that end just short of the cap, more positions than a small chain
// store holds, and distances at the edge of the window.
TEST(LzPack, ParseMatchesPlainSearch) {
    std::mt19937 rng(5);
    struct Case {
        const char *name;
        Bytes in;
    };
    std::vector<Case> cases;
    cases.push_back({"text", orbatest::text_bytes(200000, 1)});
    Bytes binary(220000);
    for (uint8_t &b : binary) b = "ab"[rng() % 2];
    cases.push_back({"two letters", binary});
    Bytes mixed;
    while (mixed.size() < 300000) {
        switch (rng() % 4) {
        case 0: mixed.insert(mixed.end(), 1 + rng() % 3000, uint8_t(rng() % 3)); break;
        case 1: {
            Bytes r = orbatest::random_bytes(1 + rng() % 500, rng());
            mixed.insert(mixed.end(), r.begin(), r.end());
            break;
        }
        case 2: {  // a copy from up to the window edge, slightly altered
            if (mixed.size() < 70000) break;
            // Distances run from 65530 to 65541, on both sides of the 65536 limit. The size check
            // above keeps the subtraction from wrapping.
            size_t from = mixed.size() - 65530 - rng() % 12, len = 10 + rng() % 400;
            for (size_t i = 0; i < len; i++) mixed.push_back(mixed[from + i]);
            // Flipping a bit in the last byte makes the copy end one byte early at that distance.
            mixed.back() ^= 1;
            break;
        }
        default: {
            std::string period(1 + rng() % 7, 'x');
            for (char &c : period) c = char('k' + rng() % 4);
            for (size_t i = 0, k = 50 + rng() % 5000; i < k; i++) mixed.push_back(uint8_t(period[i % period.size()]));
        }
        }
    }
    cases.push_back({"mixed", mixed});
    Bytes records;  // table-like binary: small numbers, zero padding, runs of all lengths
    for (uint32_t i = 0; records.size() < 200000; i++) {
        uint32_t fields[4] = {i % 7, (i * 3) % 11 == 0 ? 0u : i % 300, 0, rng() % 4 == 0 ? uint32_t(rng()) : 1u};
        for (uint32_t f : fields)
            for (int k = 0; k < 4; k++) records.push_back(uint8_t(f >> (8 * k)));
        // Insertions of 0 to 39 bytes shift the 16-byte records, so repeats do not stay at
        // multiples of 16.
        if (i % 50 == 0) records.insert(records.end(), rng() % 40, uint8_t(rng() % 2 ? 0 : 0xFF));
    }
    cases.push_back({"records", records});
    cases.push_back({"equal bytes", Bytes(140000, 7)});
    Bytes tail = orbatest::random_bytes(50, 2);
    tail.insert(tail.end(), 66000, 'z');
    // The run is 66002 bytes long, more than one match can cover. After the 'y' exactly four bytes
    // remain, and their nearest copy ends the run, at distance 5.
    tail.insert(tail.end(), {'z', 'z', 'y', 'z', 'z', 'z', 'z'});
    cases.push_back({"run with odd end", tail});
    // Pieces of 4 to 40 bytes copied from near and far back over a small
    // alphabet: many candidates whose common prefixes end on either side of
    // 6, 8 and 16 bytes, ties among them, equal runs of every length.
    Bytes pieces = orbatest::random_bytes(64, 9);
    for (uint8_t &b : pieces) b = uint8_t('a' + b % 3);
    while (pieces.size() < 250000) {
        const size_t len = 4 + rng() % 37;
        // One copy in four reaches back up to 70000 bytes, which can exceed the window. The others
        // stay within 64, and when back is less than len the copy reads bytes it has just added.
        const size_t back = rng() % 4 == 0 ? 1 + rng() % 70000 : 1 + rng() % 64;
        const size_t from = pieces.size() > back ? pieces.size() - back : 0;
        for (size_t i = 0; i < len; i++) pieces.push_back(pieces[from + i]);
        if (rng() % 2) pieces.push_back(uint8_t('a' + rng() % 4));
    }
    cases.push_back({"short copies", pieces});
    // Inputs short enough to get smaller tables, around their size steps.
    for (size_t n : {7u, 255u, 256u, 257u, 1000u, 4097u, 65535u, 65537u}) {
        Bytes small(pieces.begin(), pieces.begin() + n);
        cases.push_back({"short input", small});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_reference(c.in);
    }
}

TEST(LzPack, RoundTrips) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    // Lengths 1 to 7 cross the point where searching begins.
    for (size_t n = 1; n <= 7; n++) inputs.push_back({"tiny", orbatest::random_bytes(n, n)});
    inputs.push_back({"text 64k", orbatest::text_bytes(65536, 2)});
    inputs.push_back({"noise 64k", orbatest::random_bytes(65536, 3)});
    inputs.push_back({"run", Bytes(65536, 0)});
    Bytes high = orbatest::random_bytes(65536, 4);
    // Every byte keeps its top bit. Stretches of 500 bytes alternate between four values, 0x80 to
    // 0x83, and the whole upper half.
    for (size_t i = 0; i < high.size(); i++) high[i] = uint8_t(0x80 | (high[i] & (i % 1000 < 500 ? 0x83 : 0xFF)));
    inputs.push_back({"high bytes", high});
    Bytes mixed = orbatest::text_bytes(30000, 5);
    Bytes noise = orbatest::random_bytes(20000, 6);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 15000, 0xFF);
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 40000);
    inputs.push_back({"mixed", mixed});
    inputs.push_back({"directory-sized text", orbatest::text_bytes(1 << 20, 7)});
    for (const auto &[name, in] : inputs) {
        for (int coder : {0, 1, 2}) {
            SCOPED_TRACE(name + " coder " + std::to_string(coder));
            Bytes packed = pack(coder, in);
            Bytes out(in.size());
            // The decoder is given the exact original size and must report 1.
            ASSERT_EQ(orba::lz_unpack(packed.data(), int32_t(packed.size()), out.data(), int32_t(out.size())), 1);
            EXPECT_EQ(out, in);
        }
    }
}

}  // namespace
