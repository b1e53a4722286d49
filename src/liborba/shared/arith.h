// Carry-less adaptive binary arithmetic coder and the context models of the
// packed streams. Shared by the decoder (reader) and the two packers (writer);
// every bit here is part of the stored format.
//
// The interval is [x1, x2], both inclusive. A byte leaves (most significant
// first) as soon as both bounds agree in their top byte; there is no carry.
// Bit 1 owns the lower part of the split, bit 0 the upper part.
#ifndef ORBA_ARITH_H
#define ORBA_ARITH_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ORBA_HOT inline __attribute__((always_inline))
#else
#define ORBA_HOT inline
#endif

namespace orba {

// Count value that marks an encoder whose output did not fit its limit.
inline constexpr int32_t ARITH_OVERFLOW_MARK = 0x7FFFFFF7;
// A final count above this means the stream did not fit.
inline constexpr int32_t ARITH_MAX_SIZE = 0x7FFEFFFF;

// One binary context: a fast and a slow estimate of P(bit = 1), scaled by
// 65536. Coding uses their mean. One 32-bit word.
struct prob_pair {
    uint16_t p1;
    uint16_t p2;
};

inline constexpr prob_pair PROB_INIT = {0x8000, 0x8000};

// Split point of [x1, x2] under pp; x1 <= result < x2 holds because the
// interval never collapses and both estimates stay inside (0, 65536).
ORBA_HOT uint32_t arith_split(uint32_t x1, uint32_t x2, prob_pair pp) {
    uint64_t w = uint64_t(x2 - x1) * (uint32_t(pp.p1) + pp.p2);
    return x1 + uint32_t(w >> 17);
}

ORBA_HOT void arith_adapt(prob_pair &pp, unsigned bit) {
    if (bit) {
        pp.p1 = uint16_t(pp.p1 + ((65535u - pp.p1) >> 3));
        pp.p2 = uint16_t(pp.p2 + ((65535u - pp.p2) >> 6));
    } else {
        pp.p1 = uint16_t(pp.p1 - (pp.p1 >> 3));
        pp.p2 = uint16_t(pp.p2 - (pp.p2 >> 6));
    }
}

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
    uint32_t x2 = 0xFFFFFFFFu;
    uint8_t *out;
    int32_t limit;
    int32_t count = 0;  // bytes written, or ARITH_OVERFLOW_MARK

    // The limit is clamped to [0, ARITH_MAX_SIZE]: a larger one could not be
    // reported anyway, and this keeps the mark itself at or above the limit.
    arith_encoder(void *buf, int32_t lim)
        : out(static_cast<uint8_t *>(buf)),
          limit(lim < 0 ? 0 : (lim > ARITH_MAX_SIZE ? ARITH_MAX_SIZE : lim)) {}

    bool overflowed() const { return count > ARITH_MAX_SIZE; }

    ORBA_HOT void emit(uint32_t byte) {
        if (count < limit)
            out[count++] = uint8_t(byte);
        else
            count = ARITH_OVERFLOW_MARK;
    }

    ORBA_HOT void encode(prob_pair &pp, unsigned bit) {
        uint32_t xmid = arith_split(x1, x2, pp);
        if (bit)
            x2 = xmid;
        else
            x1 = xmid + 1;
        arith_adapt(pp, bit);
        while ((x1 ^ x2) < 0x1000000u) {
            emit(x2 >> 24);
            x1 <<= 8;
            x2 = (x2 << 8) | 0xFFu;
        }
    }

    ORBA_HOT void encode_byte(byte_model &m, unsigned set, unsigned v) {
        prob_pair *t = m.pp + set * 256;
        unsigned node = 1;
        for (int i = 7; i >= 0; i--) {
            unsigned b = (v >> i) & 1;
            encode(t[node], b);
            node = 2 * node + b;
        }
    }

    ORBA_HOT void encode_number(number_model &m, unsigned v) {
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
            for (int s = 24; s >= 0; s -= 8) out[count++] = uint8_t(x2 >> s);
        }
        return count;
    }
};

// Reads past the end of the input give 0 and set the sticky overrun mark.
struct arith_decoder {
    uint32_t x1 = 0;
    uint32_t x2 = 0xFFFFFFFFu;
    uint32_t x = 0;
    const uint8_t *in;
    const uint8_t *end;
    unsigned overrun = 0;

    // Takes the first four bytes as the code value.
    arith_decoder(const void *buf, int32_t size)
        : in(static_cast<const uint8_t *>(buf)), end(in + (size > 0 ? size : 0)) {
        for (int i = 0; i < 4; i++) x = (x << 8) | next();
    }

    ORBA_HOT uint32_t next() {
        if (in < end) return *in++;
        overrun = 1;
        return 0;
    }

    ORBA_HOT unsigned decode(prob_pair &pp) {
        uint32_t xmid = arith_split(x1, x2, pp);
        unsigned bit = x <= xmid;
        if (bit)
            x2 = xmid;
        else
            x1 = xmid + 1;
        arith_adapt(pp, bit);
        while ((x1 ^ x2) < 0x1000000u) {
            x1 <<= 8;
            x2 = (x2 << 8) | 0xFFu;
            x = (x << 8) | next();
        }
        return bit;
    }

    ORBA_HOT unsigned decode_byte(byte_model &m, unsigned set) {
        prob_pair *t = m.pp + set * 256;
        unsigned node = 1;
        for (int i = 0; i < 8; i++) node = 2 * node + decode(t[node]);
        return node - 256;
    }

    ORBA_HOT unsigned decode_number(number_model &m) {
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

}  // namespace orba

#endif
