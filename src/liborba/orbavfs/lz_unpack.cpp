// SPDX-License-Identifier: BSD-2-Clause
// Decoder of the packed streams: literal runs and back-references, every
// decision coded through the binary arithmetic coder.
#include "lz_unpack.h"

#include "arith.h"

namespace orba {

namespace {

constexpr int32_t kMaxSize = 0x1FFFFFFF;
// Bits of a token's flag and two numbers of 17 bits at the most.
constexpr int64_t kTokenBits = 1 + 2 * 17;

// Copies len bytes from dist back, oldest first, so that a distance below
// the length repeats the last dist bytes (distance 1 repeats one byte).
// Where the source lies at least a piece back, whole pieces of 16 or 8
// bytes (each read before it is written); when the output has room past the
// match, the pieces may run up to 31 bytes over its end into bytes that
// later tokens write (or that a failed call leaves undefined), never past
// the output, which saves the tail loop. room: bytes from o to the end of
// the output, at least len.
inline void copy_match(uint8_t *o, uint32_t dist, uint32_t len, uint32_t room) {
    const uint8_t *src = o - dist;
    uint32_t i = 0;
    const auto piece16 = [&](uint32_t at) {
        uint8_t piece[16];
        __builtin_memcpy(piece, src + at, 16);
        __builtin_memcpy(o + at, piece, 16);
    };
    // Most matches are short: two pieces without a test between them, so
    // that only the rare longer match takes the loop.
    if (dist >= 16 && room - len >= 31) {
        piece16(0);
        piece16(16);
        for (i = 32; i < len; i += 16) piece16(i);
        return;
    }
    if (dist >= 16 && room - len >= 15) {
        do {
            piece16(i);
            i += 16;
        } while (i < len);
        return;
    }
    if (dist >= 8 && room - len >= 7) {
        do {
            uint64_t v;
            __builtin_memcpy(&v, src + i, 8);
            __builtin_memcpy(o + i, &v, 8);
            i += 8;
        } while (i < len);
        return;
    }
    if (dist == 1) {
        __builtin_memset(o, *src, len);
        return;
    }
    if (dist >= 8) {
        for (; i + 8 <= len; i += 8) {
            uint64_t v;
            __builtin_memcpy(&v, src + i, 8);
            __builtin_memcpy(o + i, &v, 8);
        }
    }
    for (; i < len; i++) o[i] = src[i];
}

#if defined(__GNUC__) || defined(__clang__)
#define ORBA_COLD __attribute__((noinline, cold))
#else
#define ORBA_COLD
#endif

// The last bytes of the input, out of the hot loop.
template <class Decoder>
ORBA_COLD unsigned checked_literal(Decoder &d, byte_model &m, unsigned &sel) {
    return d.template decode_byte<true>(m, sel);
}

// Literal run of count bytes at out[pos]; literals whose input surely
// remains are decoded unchecked.
template <class Decoder>
ORBA_HOT void literals(Decoder &d, model_set &ms, uint8_t *o, uint32_t count) {
    unsigned sel = ms.literal_sel;
    uint8_t *const oend = o + count;
    while (o != oend) {
        int64_t fit = d.room_bits() / 8;
        if (fit > oend - o) fit = oend - o;
        if (fit == 0) fit = -1;  // the last bytes of the input: one checked literal
        if (fit > 0) {
            for (uint8_t *stop = o + fit; o != stop; o++) {
                *o = uint8_t(d.template decode_byte<false>(ms.literal, sel));
            }
        } else {
            // On a copy: the decoder itself never escapes and stays in registers.
            Decoder c = d;
            const unsigned byte = checked_literal(c, ms.literal, sel);
            d = c;
            *o++ = uint8_t(byte);
        }
    }
    ms.literal_sel = sel;
}

// One token; false when it breaks the stream's bounds. Checked steps test
// for the end of the input at every byte they take.
template <bool Checked, class Decoder>
ORBA_HOT bool token(Decoder &d, model_set &ms, uint8_t *out, uint32_t &pos, uint32_t size) {
    if (d.template decode<Checked>(ms.token[ms.token_sel])) {
        const uint32_t count = d.template decode_number<Checked>(ms.run) + 1;
        // The overrun mark is sticky and checked after the token; here only
        // the output bound matters.
        if (count > size - pos) return false;
        literals(d, ms, out + pos, count);
        pos += count;
        ms.token_sel = 1;
    } else {
        const uint32_t len = d.template decode_number<Checked>(ms.length) + 3;
        const uint32_t dist = d.template decode_number<Checked>(ms.distance) + 1;
        if (d.overrun() || len > size - pos || dist > pos) return false;
        copy_match(out + pos, dist, len, size - pos);
        pos += len;
        ms.token_sel = 0;
    }
    return true;
}

// The tokens near the end of the input, out of the hot loop too.
template <class Decoder>
ORBA_COLD bool checked_token(Decoder &d, model_set &ms, uint8_t *out, uint32_t &pos, uint32_t size) {
    return token<true>(d, ms, out, pos, size);
}

template <class Decoder>
int unpack(const void *in, int32_t insize, void *outbuf, int32_t outsize) {
    if (insize < 1 || insize > kMaxSize || outsize < 1 || outsize > kMaxSize) return 0;
    // Fewer than four bytes: the code value is short and the overrun mark is
    // set from the start, so the stream can never succeed.
    if (insize < 4) return 0;

    model_set ms;
    model_reset(ms);
    Decoder d(in, insize);

    uint8_t *out = static_cast<uint8_t *>(outbuf);
    uint32_t pos = 0;
    const uint32_t size = uint32_t(outsize);
    for (;;) {
        // A token unchecked while the input surely holds it.
        bool ok;
        if (d.room_bits() >= kTokenBits) {
            ok = token<false>(d, ms, out, pos, size);
        } else {
            // On copies, as above.
            Decoder c = d;
            uint32_t at = pos;
            ok = checked_token(c, ms, out, at, size);
            d = c;
            pos = at;
        }
        if (!ok || d.overrun()) return 0;
        if (pos == size) return 1;
    }
}

}  // namespace

int lz_unpack(const void *in, int32_t insize, void *out, int32_t outsize) {
    return unpack<arith_decoder>(in, insize, out, outsize);
}

int lz_unpack_portable(const void *in, int32_t insize, void *out, int32_t outsize) {
    return unpack<arith_portable_decoder>(in, insize, out, outsize);
}

}  // namespace orba
