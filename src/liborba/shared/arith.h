// SPDX-License-Identifier: BSD-2-Clause
// Carry-less adaptive binary arithmetic coder and the context models of the
// packed streams. Shared by the decoder (reader) and the two packers (writer);
// every bit here is part of the stored format.
//
// The interval is [x1, x2], both inclusive, held as x1 and range = x2 - x1
// (which keeps the split off one subtraction). A byte leaves (most
// significant first) as soon as both bounds agree in their top byte; there is
// no carry. Bit 1 owns the lower part of the split, bit 0 the upper part.
#ifndef ORBA_ARITH_H
#define ORBA_ARITH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
ORBA_HOT uint32_t arith_bound(uint32_t range, uint32_t w) {
    return uint32_t((uint64_t(range) * ((w & 0xFFFFu) + (w >> 16))) >> 17);
}

// p1 moves 1/8 and p2 1/64 of the way to the bound. Since
// (65535 - p) >> 3 == 8191 - (p >> 3) (and likewise 1023 - (p >> 6)), a 1 is
// a 0's update plus a constant, and both halves update in one word without
// carries between them. Branch-free: coded bits are close to random.
ORBA_HOT uint32_t arith_adapt(uint32_t w, unsigned bit) {
    w -= ((w >> 3) & 0x1FFFu) + ((w >> 6) & 0x03FF0000u);
    return w + ((0u - bit) & 0x03FF1FFFu);
}

ORBA_HOT void arith_adapt(prob_pair &pp, unsigned bit) { pp.w = arith_adapt(pp.w, bit); }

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

// Encoding steps shared by the two encoders below; E supplies x1, range
// and emit(byte).
//
// The interval update is branch-free: for a 0 the new range is
// range - bound - 1 = ~bound + range, so with m all ones for a 0 and zero for
// a 1 it is (bound ^ m) + (range & m), two steps after the split. A range of
// 2^24 or more cannot share its top byte, so one well-predicted test skips
// the normalisation loop.
template <class E>
ORBA_HOT void arith_encode_bit(E &e, prob_pair &pp, unsigned bit) {
    const uint32_t bound = arith_bound(e.range, pp.w);
    const uint32_t m = bit - 1u;  // all ones for a 0
    e.x1 += (bound + 1) & m;
    e.range = (bound ^ m) + (e.range & m);
    pp.w = arith_adapt(pp.w, bit);
    if (e.range < 0x1000000u) {
        while ((e.x1 ^ (e.x1 + e.range)) < 0x1000000u) {
            e.emit(e.x1 >> 24);
            e.x1 <<= 8;
            e.range = (e.range << 8) | 0xFFu;
        }
    }
}

// Every node of the value's path is known in advance, so the model loads
// stay off the interval's dependency chain.
template <class E>
ORBA_HOT void arith_encode_byte(E &e, byte_model &m, unsigned set, unsigned v) {
    prob_pair *t = m.pp + set * 256;
    const unsigned path = v | 0x100u;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
    for (int i = 7; i >= 0; i--) arith_encode_bit(e, t[path >> (i + 1)], (v >> i) & 1);
}

template <class E>
ORBA_HOT void arith_encode_number(E &e, number_model &m, unsigned v) {
    const unsigned lo = v & 0xFF;
    arith_encode_byte(e, m.lo, m.lo_sel, lo);
    m.lo_sel = lo >> 7;
    const unsigned f = v >= 256;
    arith_encode_bit(e, m.flag[m.flag_sel], f);
    m.flag_sel = f;
    if (f) {
        const unsigned hi = v >> 8;
        arith_encode_byte(e, m.hi, m.hi_sel, hi);
        m.hi_sel = hi >> 7;
    }
}

// At most this many bytes leave per coded bit: after a bit both bounds may
// agree in all four bytes, and each shift adds a differing low byte to x2.
inline constexpr int32_t ARITH_MAX_BYTES_PER_BIT = 4;

// The encoder's state in locals, writing bytes without a limit test.
struct arith_unchecked_encoder {
    uint32_t x1;
    uint32_t range;
    uint8_t *op;

    ORBA_HOT void emit(uint32_t byte) { *op++ = uint8_t(byte); }
    ORBA_HOT void encode(prob_pair &pp, unsigned bit) { arith_encode_bit(*this, pp, bit); }
    ORBA_HOT void encode_byte(byte_model &m, unsigned set, unsigned v) { arith_encode_byte(*this, m, set, v); }
    ORBA_HOT void encode_number(number_model &m, unsigned v) { arith_encode_number(*this, m, v); }
};

struct arith_encoder {
    // The most bits one code_unchecked() call may code.
    static constexpr uint32_t UNCHECKED_BITS = 1024;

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
    // Bytes that may still be written; negative once overflowed.
    int64_t room() const { return int64_t(limit) - count; }

    ORBA_HOT void emit(uint32_t byte) {
        if (count < limit)
            out[count++] = uint8_t(byte);
        else
            count = ARITH_OVERFLOW_MARK;
    }

    // emit() of k bytes in order.
    void emit_bytes(const uint8_t *p, int64_t k) {
        if (k <= room()) {
            memcpy(out + count, p, size_t(k));
            count += int32_t(k);
        } else if (!overflowed()) {
            memcpy(out + count, p, size_t(room()));
            count = ARITH_OVERFLOW_MARK;
        }
    }

    // Runs code(u) on an unchecked encoder that takes over the state, for
    // at most UNCHECKED_BITS bits. When the output surely has room, u writes
    // straight into it; otherwise into a stage on the stack whose bytes then
    // pass the limit as emit() would pass them. Either way the output and
    // the count end as if every bit had been coded here.
    template <class F>
    ORBA_HOT void code_unchecked(uint32_t max_bits, F &&code) {
        uint8_t stage[UNCHECKED_BITS * ARITH_MAX_BYTES_PER_BIT];
        const bool direct = room() >= int64_t(max_bits) * ARITH_MAX_BYTES_PER_BIT;
        arith_unchecked_encoder u{x1, range, direct ? out + count : stage};
        code(u);
        x1 = u.x1;
        range = u.range;
        if (direct)
            count = int32_t(u.op - out);
        else
            emit_bytes(stage, u.op - stage);
    }

    ORBA_HOT void encode(prob_pair &pp, unsigned bit) { arith_encode_bit(*this, pp, bit); }
    ORBA_HOT void encode_byte(byte_model &m, unsigned set, unsigned v) { arith_encode_byte(*this, m, set, v); }
    ORBA_HOT void encode_number(number_model &m, unsigned v) { arith_encode_number(*this, m, v); }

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

// The decoder's x86-64 path: one compare sets the flags for all the
// selects of a decision, as conditional moves (GCC 12 turns the same selects
// written in C++ back into branches, and the decoded bits are close to
// random). Everywhere else, and for the tests of the portable path, the
// selects are masks.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(ORBA_ARITH_PORTABLE)
#define ORBA_ARITH_CMOV 1
#else
#define ORBA_ARITH_CMOV 0
#endif

// Reads past the end of the input give 0 and set the sticky overrun mark:
// pos counts every byte taken, so the mark is pos > size. The code value x
// is held as code = x - x1; x never leaves [x1, x2], whatever the input, so
// code <= range.
//
// Unchecked steps (Checked = false) skip the end test; the caller makes sure
// that ARITH_MAX_BYTES_PER_BIT bytes per bit remain (room()).
//
// Cmov picks the x86-64 selects over the masks; both give the same results.
template <bool Cmov>
struct basic_arith_decoder {
    uint32_t x1 = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t code = 0;
    const uint8_t *in;
    uint64_t size;
    uint64_t pos = 0;

    // Takes the first four bytes as the code value.
    basic_arith_decoder(const void *buf, int32_t sz)
        : in(static_cast<const uint8_t *>(buf)), size(sz > 0 ? uint64_t(sz) : 0) {
        for (int i = 0; i < 4; i++) code = (code << 8) | next<true>();
    }

    bool overrun() const { return pos > size; }
    // Bits that may be decoded unchecked from here.
    int64_t room_bits() const { return pos < size ? int64_t(size - pos) / ARITH_MAX_BYTES_PER_BIT : 0; }

    template <bool Checked>
    ORBA_HOT uint32_t next() {
        if constexpr (!Checked) return in[pos++];
        uint32_t b = pos < size ? in[pos] : 0;
        pos++;
        return b;
    }

    static ORBA_HOT uint32_t psum(uint32_t w) { return (w & 0xFFFFu) + (w >> 16); }

    // One decision on the split of prod = range * (p1 + p2): the bit is 1
    // when code <= bound = prod >> 17. pick holds the value wanted for a 0
    // and becomes pick1 for a 1.
    //
    // The range for a 0 is range - bound - 1, taken as (range - 1) - bound:
    // range - 1 is ready a decision ahead, so on the way from one product to
    // the next only the shift, one subtraction and the select follow the
    // multiply; the compare runs beside the subtraction.
    //
    // Tree: child enters as 2 * node + 1 and leaves as the node's child for
    // the bit, 2 * node + bit, taken from the compare's flags at once: the
    // next loads of the bit tree wait for that address, one step after the
    // compare.
    template <bool Tree = false>
    ORBA_HOT unsigned decide(uint64_t prod, uint64_t &pick, uint64_t pick1, size_t &child) {
        uint32_t bound = uint32_t(prod >> 17);
        const uint32_t b1 = bound + 1;
        uint32_t r0 = range - 1u;
        uint32_t m0;  // all ones for a 0
        if constexpr (Cmov) {
#if ORBA_ARITH_CMOV
            // Few operands, so that nothing on the chain spills; the
            // subtraction is in here so that the compiler cannot fold it
            // back into range - b1.
            // sbb of a register with itself keeps the carry.
            if constexpr (Tree)
                __asm__("subl %[bound], %[r0]\n\t"
                        "cmpl %[code], %[bound]\n\t"
                        "cmovbl %[r0], %[bound]\n\t"
                        "cmovaeq %[p1], %[pick]\n\t"
                        "sbbl %[m0], %[m0]\n\t"
                        "sbbq $0, %[child]"
                        : [bound] "+&r"(bound), [pick] "+&r"(pick), [m0] "=&r"(m0), [r0] "+&r"(r0),
                          [child] "+&r"(child)
                        : [code] "r"(code), [p1] "r"(pick1)
                        : "cc");
            else
                __asm__("subl %[bound], %[r0]\n\t"
                        "cmpl %[code], %[bound]\n\t"
                        "cmovbl %[r0], %[bound]\n\t"
                        "cmovaeq %[p1], %[pick]\n\t"
                        "sbbl %[m0], %[m0]"
                        : [bound] "+&r"(bound), [pick] "+&r"(pick), [m0] "=&r"(m0), [r0] "+&r"(r0)
                        : [code] "r"(code), [p1] "r"(pick1)
                        : "cc");
#else
            static_assert(!Cmov, "no conditional-move path on this target");
#endif
        } else {
            r0 -= bound;
            m0 = uint32_t(code <= bound) - 1u;
            bound = (bound & ~m0) | (r0 & m0);
            pick ^= (pick ^ pick1) & ~uint64_t(int64_t(int32_t(m0)));
            if constexpr (Tree) child += size_t(int64_t(int32_t(m0)));
        }
        range = bound;
        // For a 0 the interval and the code value both move up by b1.
        const uint32_t step = b1 & m0;
        x1 += step;
        code -= step;
        return m0 + 1;
    }

    template <bool Checked>
    ORBA_HOT void normalise() {
        // Only a range below 2^24 lets both bounds share their top byte; the
        // loop's own test covers that case as well (x1 + range never wraps).
        while ((x1 ^ (x1 + range)) < 0x1000000u) {
            x1 <<= 8;
            range = (range << 8) | 0xFFu;
            code = (code << 8) | next<Checked>();
        }
    }

    // One bit under the pair whose value is w; returns the bit and leaves
    // the adapted value in w.
    template <bool Checked = true>
    ORBA_HOT unsigned decode_word(uint32_t &w) {
        uint64_t unused = 0;
        size_t no_child = 0;
        const unsigned bit = decide(uint64_t(range) * psum(w), unused, 0, no_child);
        w = arith_adapt(w, bit);
        normalise<Checked>();
        return bit;
    }

    template <bool Checked = true>
    ORBA_HOT unsigned decode(prob_pair &pp) { return decode_word<Checked>(pp.w); }

    // Both children's sums are formed before the node's bit is known and
    // picked by it, so neither their loads nor the sum stand on the chain
    // from one bit to the next.
    //
    // sel names the set and is left holding the value's top bit, the next
    // value's set: taken from the first decision, so the next value's first
    // loads need not wait for this value's last bit.
    template <bool Checked = true>
    ORBA_HOT unsigned decode_byte(byte_model &m, unsigned &sel) {
        prob_pair *t = m.pp + sel * 256;
        size_t node = 1;  // pointer-wide, so that t[2 * node] is one addressing mode
        uint64_t ps = psum(t[1].w);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 7
#endif
        for (int level = 0; level < 7; level++) {
            uint64_t next_ps = psum(t[2 * node].w);
            size_t child = 2 * node + 1;
            const unsigned bit = decide<true>(uint64_t(range) * ps, next_ps, psum(t[2 * node + 1].w), child);
            t[node].w = arith_adapt(t[node].w, bit);
            normalise<Checked>();
            node = child;
            ps = next_ps;
            if (level == 0) sel = unsigned(node - 2);
        }
        uint64_t unused = 0;
        size_t child = 2 * node + 1;
        const unsigned bit = decide<true>(uint64_t(range) * ps, unused, 0, child);
        t[node].w = arith_adapt(t[node].w, bit);
        normalise<Checked>();
        return unsigned(child - 256);
    }

    template <bool Checked = true>
    ORBA_HOT unsigned decode_number(number_model &m) {
        const unsigned lo = decode_byte<Checked>(m.lo, m.lo_sel);
        const unsigned f = decode<Checked>(m.flag[m.flag_sel]);
        m.flag_sel = f;
        unsigned hi = 0;
        if (f) {
            hi = decode_byte<Checked>(m.hi, m.hi_sel);
        }
        return lo + 256 * hi;
    }
};

using arith_decoder = basic_arith_decoder<ORBA_ARITH_CMOV != 0>;
using arith_portable_decoder = basic_arith_decoder<false>;

}  // namespace orba

#endif
