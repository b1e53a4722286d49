// SPDX-License-Identifier: BSD-2-Clause
// The binary arithmetic coder and its models: exact bytes, state after known
// events, output limits, and encoder/decoder agreement.
#include "shared/arith.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace orba;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(Arith, FirstTokenFlagLeavesKnownState) {
    Bytes out(16);
    arith_encoder enc(out.data(), 16);
    model_set ms;
    model_reset(ms);
    // The checks below read token[1], so model_reset has to leave token_sel at 1.
    enc.encode(ms.token[ms.token_sel], 1);
    EXPECT_EQ(enc.x1, 0u);
    // A 1 takes the lower half of the full 32-bit range. The top bytes of the bounds, 0x00 and
    // 0x7F, still differ, so no byte can leave yet and count stays 0.
    EXPECT_EQ(enc.x2(), 0x7FFFFFFFu);
    EXPECT_EQ(enc.count, 0);
    // The values fit a start at 0x8000 and steps towards 65535 of an eighth and a 64th of the
    // distance: 32767 >> 3 is 4095, giving 0x8FFF, and 32767 >> 6 is 511, giving 0x81FF.
    EXPECT_EQ(ms.token[1].p1(), 0x8FFF);
    EXPECT_EQ(ms.token[1].p2(), 0x81FF);
}

TEST(Arith, FlushAloneIsFourBytesOfHighBound) {
    Bytes out(4);
    arith_encoder enc(out.data(), 4);
    // Even an empty stream costs four bytes, and a buffer of exactly four must be enough for it.
    EXPECT_EQ(enc.flush(), 4);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// One literal run of one byte, coded by hand through the models.
Bytes one_literal(uint8_t byte, int32_t limit, int32_t *count) {
    // The buffer is larger than the limits under test and filled with 0xEE, so a write past the
    // limit stays inside the vector and can be seen.
    Bytes out(16, 0xEE);
    arith_encoder enc(out.data(), limit);
    model_set ms;
    model_reset(ms);
    enc.encode(ms.token[ms.token_sel], 1);
    // The run of one byte goes in as the number 0. The order flag, number, byte has to stay as it
    // is, or the exact bytes expected by the tests change.
    enc.encode_number(ms.run, 0);
    enc.encode_byte(ms.literal, ms.literal_sel, byte);
    *count = enc.flush();
    return out;
}

TEST(Arith, SingleLiteralStream) {
    int32_t count = 0;
    Bytes out = one_literal(0x61, 16, &count);
    ASSERT_EQ(count, 6);
    // Pins the coded form itself. If encoder and decoder changed together, EncoderAndDecoderAgree
    // would still pass, but this would not.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF}));
}

TEST(Arith, OutputLimitSetsMarkAndWritesNothingPastIt) {
    // The full stream takes 6 bytes, so 5 is one short and 0 fails at the first byte.
    for (int32_t limit : {0, 1, 2, 5}) {
        SCOPED_TRACE(limit);
        int32_t count = 0;
        Bytes out = one_literal(0x61, limit, &count);
        EXPECT_EQ(count, ARITH_OVERFLOW_MARK);
        for (size_t i = size_t(limit); i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << i;
    }
    int32_t count = 0;
    // A limit of exactly the stream's size must succeed.
    one_literal(0x61, 6, &count);
    EXPECT_EQ(count, 6);
}

TEST(Arith, NegativeLimitOverflowsWithoutWriting) {
    int32_t count = 0;
    Bytes out = one_literal(0x61, -5, &count);
    EXPECT_EQ(count, ARITH_OVERFLOW_MARK);
    // A negative limit must not be taken for a large unsigned one, so all 16 bytes stay untouched.
    EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST(Arith, AdaptationSaturates) {
    prob_pair up = PROB_INIT, down = PROB_INIT;
    for (int i = 0; i < 5000; i++) {
        arith_adapt(up, 1);
        arith_adapt(down, 0);
    }
    // Adaptation stops when the shifted distance becomes 0: 65535 - 65528 is 7, and 7 >> 3 is 0;
    // 65535 - 65472 is 63, and 63 >> 6 is 0. The ends 0 and 65535 are therefore not reached, and
    // both bit values keep a share of the interval.
    EXPECT_EQ(up.p1(), 65528);
    EXPECT_EQ(up.p2(), 65472);
    EXPECT_EQ(down.p1(), 7);
    EXPECT_EQ(down.p2(), 63);
}

TEST(Arith, NumberModelSelectors) {
    Bytes out(64);
    arith_encoder enc(out.data(), 64);
    number_model m;
    model_reset(m);
    enc.encode_number(m, 0x1280);  // lo 0x80, hi 0x12
    // Each byte selector takes the top bit of the byte last coded: 0x80 gives 1 and 0x12 gives 0.
    // flag_sel remembers whether there was a high byte.
    EXPECT_EQ(m.lo_sel, 1u);
    EXPECT_EQ(m.flag_sel, 1u);
    EXPECT_EQ(m.hi_sel, 0u);
    enc.encode_number(m, 0xFF05);
    EXPECT_EQ(m.lo_sel, 0u);
    EXPECT_EQ(m.hi_sel, 1u);
    enc.encode_number(m, 0x0042);  // no high byte: its selector stays
    EXPECT_EQ(m.flag_sel, 0u);
    EXPECT_EQ(m.hi_sel, 1u);
}

// A mix of bits, bytes and numbers under shifting contexts, including long
// runs that squeeze the interval; the decoder must return every value and
// have consumed exactly the whole stream.
struct Event {
    int kind;  // 0 bit, 1 byte, 2 number
    unsigned ctx;
    unsigned value;
};

std::vector<Event> make_events(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Event> ev;
    for (int i = 0; i < 20000; i++) {
        int kind = int(rng() % 3);
        unsigned ctx = rng() % 2;
        unsigned v;
        // The first 1500 of every 5000 events repeat the highest value of their kind, which drives
        // the models to their limits before random values return.
        if (i % 5000 < 1500) v = kind == 0 ? 1 : (kind == 1 ? 0xFF : 0xFFFF);  // skewed phase
        else v = kind == 0 ? rng() % 2 : (kind == 1 ? rng() % 256 : rng() % 65536);
        // About half of the numbers lose their high byte, so both forms of encode_number occur; in
        // the skewed phase 0xFFFF becomes 0x00FF.
        if (kind == 2 && rng() % 2) v &= 0xFF;
        ev.push_back({kind, ctx, v});
    }
    return ev;
}

// Encoder and decoder each get a set of their own from the same start. They agree only as long as
// both sets go through the same events in the same order.
struct EventModels {
    prob_pair bits[2] = {PROB_INIT, PROB_INIT};
    byte_model bytes;
    number_model num;
    EventModels() {
        model_reset(bytes);
        model_reset(num);
    }
};

TEST(Arith, EncoderAndDecoderAgree) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::vector<Event> ev = make_events(seed);
        // Ample room: 20000 events of at most two bytes carry no more than 40000 bytes of plain
        // values.
        Bytes out(200000);
        arith_encoder enc(out.data(), int32_t(out.size()));
        EventModels em;
        for (const Event &e : ev) {
            if (e.kind == 0) enc.encode(em.bits[e.ctx], e.value);
            else if (e.kind == 1) enc.encode_byte(em.bytes, e.ctx, e.value);
            else enc.encode_number(em.num, e.value);
        }
        int32_t size = enc.flush();
        ASSERT_GT(size, 4);
        ASSERT_LT(size, int32_t(out.size()));
        out.resize(size_t(size));

        // The second pass drops the last byte. Only the overrun mark is checked then, because
        // values decoded past the end mean nothing.
        for (int cut : {0, 1}) {
            Bytes in(out.begin(), out.end() - cut);
            arith_decoder dec(in.data(), int32_t(in.size()));
            EventModels dm;
            size_t bad = 0;
            for (const Event &e : ev) {
                // A copy, since decode_byte changes its selector while the events are read again
                // in the next pass.
                unsigned set = e.ctx;  // a byte leaves its top bit here
                unsigned v = e.kind == 0   ? dec.decode(dm.bits[e.ctx])
                             : e.kind == 1 ? dec.decode_byte(dm.bytes, set)
                                           : dec.decode_number(dm.num);
                bad += v != e.value;
                if (e.kind == 1) bad += set != v >> 7;
            }
            if (cut == 0) {
                EXPECT_EQ(bad, 0u);
                EXPECT_FALSE(dec.overrun());
                EXPECT_EQ(dec.pos, dec.size);  // exactly every byte was read
            } else {
                EXPECT_TRUE(dec.overrun());
            }
        }
    }
}

TEST(Arith, ShortInputSetsOverrunAtOnce) {
    const uint8_t in[3] = {0x12, 0x34, 0x56};
    arith_decoder dec(in, 3);
    EXPECT_TRUE(dec.overrun());
    // The bytes fill the code from the top and the missing one counts as zero. The constructor
    // already needs four bytes, so the mark is set before anything is decoded.
    EXPECT_EQ(dec.code, 0x12345600u);
    arith_decoder full(in, 0);
    EXPECT_EQ(full.code, 0u);
}

}  // namespace
