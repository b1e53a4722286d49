// SPDX-License-Identifier: BSD-2-Clause
// Frozen copy of the codec as it was before the speed work, kept unchanged as
// the A/B reference for the exactness tests and the codec benchmark.
//
// Carry-less adaptive binary arithmetic coder and the context models of the
// packed streams. Shared by the decoder (reader) and the two packers (writer);
// every bit here is part of the stored format.
//
// The interval is [x1, x2], both inclusive, held as x1 and range = x2 - x1
// (which keeps the split off one subtraction). A byte leaves (most
// significant first) as soon as both bounds agree in their top byte; there is
// no carry. Bit 1 owns the lower part of the split, bit 0 the upper part.
#ifndef ORBA_REF_ARITH_H
#define ORBA_REF_ARITH_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ORBA_REF_HOT inline __attribute__((always_inline))
#else
#define ORBA_REF_HOT inline
#endif

namespace orba_ref {

// Count value that marks an encoder whose output did not fit its limit.
inline constexpr int32_t ARITH_OVERFLOW_MARK = 0x7FFFFFF7;
// A final count above this means the stream did not fit.
inline constexpr int32_t ARITH_MAX_SIZE = 0x7FFEFFFF;

// One binary context: a fast estimate p1 (low half) and a slow estimate p2
// (high half) of P(bit = 1), each scaled by 65536. Coding uses their mean.
struct prob_pair {
    uint32_t w;
    uint32_t p1() const { return w & 0xFFFFu; }
    uint32_t p2() const { return w >> 16; }
};

inline constexpr prob_pair PROB_INIT = {0x80008000u};

inline constexpr prob_pair make_prob_pair(uint32_t p1, uint32_t p2) { return {p1 | p2 << 16}; }

// Split of an interval [x1, x1 + range]: bit 1 owns [x1, x1 + bound], bit 0
// the rest. The interval never collapses and both estimates stay inside
// (0, 65536), so bound < range.
ORBA_REF_HOT uint32_t arith_bound(uint32_t range, uint32_t w) {
    return uint32_t((uint64_t(range) * ((w & 0xFFFFu) + (w >> 16))) >> 17);
}

// p1 moves 1/8 and p2 1/64 of the way to the bound. Since
// (65535 - p) >> 3 == 8191 - (p >> 3) (and likewise 1023 - (p >> 6)), a 1 is
// a 0's update plus a constant, and both halves update in one word without
// carries between them. Branch-free: coded bits are close to random.
ORBA_REF_HOT uint32_t arith_adapt(uint32_t w, unsigned bit) {
    w -= ((w >> 3) & 0x1FFFu) + ((w >> 6) & 0x03FF0000u);
    return w + ((0u - bit) & 0x03FF1FFFu);
}

ORBA_REF_HOT void arith_adapt(prob_pair &pp, unsigned bit) { pp.w = arith_adapt(pp.w, bit); }

// An 8-bit value as a binary tree, most significant bit first. Two sets of
// 256 entries indexed by node 1..255; the set selector lives with the owner.
struct byte_model {
    prob_pair pp[512];
};

// A 16-bit value: the low byte, a flag telling whether a high byte follows,
// and that high byte. Each part keeps a one-bit selector of its own.
struct number_model {
    byte_model lo;
    unsigned lo_sel;
    byte_model hi;
    unsigned hi_sel;
    prob_pair flag[2];
    unsigned flag_sel;
};

// Everything one stream is coded with; fresh for every call.
struct model_set {
    prob_pair token[2];
    unsigned token_sel;  // 1 after a literal run (and at the start), 0 after a match
    byte_model literal;
    unsigned literal_sel;  // bit 7 of the last literal byte
    number_model run;
    number_model length;
    number_model distance;
};

inline void model_reset(byte_model &m) {
    for (prob_pair &pp : m.pp) pp = PROB_INIT;
}

inline void model_reset(number_model &m) {
    model_reset(m.lo);
    model_reset(m.hi);
    m.flag[0] = m.flag[1] = PROB_INIT;
    m.lo_sel = m.hi_sel = m.flag_sel = 0;
}

inline void model_reset(model_set &ms) {
    ms.token[0] = ms.token[1] = PROB_INIT;
    ms.token_sel = 1;
    model_reset(ms.literal);
    ms.literal_sel = 0;
    model_reset(ms.run);
    model_reset(ms.length);
    model_reset(ms.distance);
}

struct arith_encoder {
    uint32_t x1 = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t *out;
    int32_t limit;
    int32_t count = 0;  // bytes written, or ARITH_OVERFLOW_MARK

    // The limit is clamped to [0, ARITH_MAX_SIZE]: a larger one could not be
    // reported anyway, and this keeps the mark itself at or above the limit.
    arith_encoder(void *buf, int32_t lim)
        : out(static_cast<uint8_t *>(buf)),
          limit(lim < 0 ? 0 : (lim > ARITH_MAX_SIZE ? ARITH_MAX_SIZE : lim)) {}

    bool overflowed() const { return count > ARITH_MAX_SIZE; }
    uint32_t x2() const { return x1 + range; }

    ORBA_REF_HOT void emit(uint32_t byte) {
        if (count < limit)
            out[count++] = uint8_t(byte);
        else
            count = ARITH_OVERFLOW_MARK;
    }

    ORBA_REF_HOT void encode(prob_pair &pp, unsigned bit) {
        uint32_t bound = arith_bound(range, pp.w);
        uint32_t zero = bit - 1u;  // all ones for a 0
        x1 += (bound + 1) & zero;
        range = (bound & ~zero) | ((range - bound - 1) & zero);
        pp.w = arith_adapt(pp.w, bit);
        while ((x1 ^ (x1 + range)) < 0x1000000u) {
            emit(x1 >> 24);
            x1 <<= 8;
            range = (range << 8) | 0xFFu;
        }
    }

    ORBA_REF_HOT void encode_byte(byte_model &m, unsigned set, unsigned v) {
        prob_pair *t = m.pp + set * 256;
        unsigned node = 1;
        for (int i = 7; i >= 0; i--) {
            unsigned b = (v >> i) & 1;
            encode(t[node], b);
            node = 2 * node + b;
        }
    }

    ORBA_REF_HOT void encode_number(number_model &m, unsigned v) {
        unsigned lo = v & 0xFF;
        encode_byte(m.lo, m.lo_sel, lo);
        m.lo_sel = lo >> 7;
        unsigned f = v >= 256;
        encode(m.flag[m.flag_sel], f);
        m.flag_sel = f;
        if (f) {
            unsigned hi = v >> 8;
            encode_byte(m.hi, m.hi_sel, hi);
            m.hi_sel = hi >> 7;
        }
    }

    // Writes x2 (not x1), most significant first; returns the final count.
    int32_t flush() {
        if (int64_t(count) + 4 > limit) {
            count = ARITH_OVERFLOW_MARK;
        } else {
            for (int s = 24; s >= 0; s -= 8) out[count++] = uint8_t(x2() >> s);
        }
        return count;
    }
};

// Reads past the end of the input give 0 and set the sticky overrun mark,
// kept as a negative count of bytes left (one register less than a flag).
// The code value x is held as code = x - x1; x never leaves [x1, x2],
// whatever the input, so code <= range.
struct arith_decoder {
    uint32_t x1 = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t code = 0;
    const uint8_t *in;
    int64_t left;

    // Takes the first four bytes as the code value.
    arith_decoder(const void *buf, int32_t size)
        : in(static_cast<const uint8_t *>(buf)), left(size > 0 ? size : 0) {
        for (int i = 0; i < 4; i++) code = (code << 8) | next();
    }

    bool overrun() const { return left < 0; }

    ORBA_REF_HOT uint32_t next() {
        uint32_t b = 0;
        if (left > 0) b = *in++;
        left--;
        return b;
    }

    // One bit under the pair whose value is w; returns the bit and leaves the
    // adapted value in w.
    ORBA_REF_HOT unsigned decode_word(uint32_t &w) {
        uint32_t bound = arith_bound(range, w);
        unsigned bit = code <= bound;
        uint32_t zero = bit - 1u;  // all ones for a 0
        x1 += (bound + 1) & zero;
        code -= (bound + 1) & zero;
        range = (bound & ~zero) | ((range - bound - 1) & zero);
        w = arith_adapt(w, bit);
        while ((x1 ^ (x1 + range)) < 0x1000000u) {
            x1 <<= 8;
            range = (range << 8) | 0xFFu;
            code = (code << 8) | next();
        }
        return bit;
    }

    ORBA_REF_HOT unsigned decode(prob_pair &pp) { return decode_word(pp.w); }

    // The two children of a node are adjacent, so both are loaded before the
    // node's bit is known; the load then stays off the bit-to-bit path.
    ORBA_REF_HOT unsigned decode_byte(byte_model &m, unsigned set) {
        prob_pair *t = m.pp + set * 256;
        unsigned node = 1;
        uint32_t w = t[1].w;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 7
#endif
        for (int level = 0; level < 7; level++) {
            uint32_t kid0 = t[2 * node].w, kid1 = t[2 * node + 1].w;
            unsigned bit = decode_word(w);
            t[node].w = w;
            node = 2 * node + bit;
            w = bit ? kid1 : kid0;
        }
        unsigned bit = decode_word(w);
        t[node].w = w;
        return 2 * node + bit - 256;
    }

    ORBA_REF_HOT unsigned decode_number(number_model &m) {
        unsigned lo = decode_byte(m.lo, m.lo_sel);
        m.lo_sel = lo >> 7;
        unsigned f = decode(m.flag[m.flag_sel]);
        m.flag_sel = f;
        unsigned hi = 0;
        if (f) {
            hi = decode_byte(m.hi, m.hi_sel);
            m.hi_sel = hi >> 7;
        }
        return lo + 256 * hi;
    }
};

}  // namespace orba_ref

#endif
