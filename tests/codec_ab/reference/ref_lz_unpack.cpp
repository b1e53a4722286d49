// SPDX-License-Identifier: BSD-2-Clause
// Frozen copy of the decoder before the speed work (A/B reference).
#include "ref_codec.h"

#include "ref_arith.h"

namespace orba_ref {

namespace {

constexpr int32_t kMaxSize = 0x1FFFFFFF;

}  // namespace

int lz_unpack(const void *in, int32_t insize, void *outbuf, int32_t outsize) {
    if (insize < 1 || insize > kMaxSize || outsize < 1 || outsize > kMaxSize) return 0;
    // Fewer than four bytes: the code value is short and the overrun mark is
    // set from the start, so the stream can never succeed.
    if (insize < 4) return 0;

    model_set ms;
    model_reset(ms);
    arith_decoder d(in, insize);

    uint8_t *out = static_cast<uint8_t *>(outbuf);
    uint32_t pos = 0;
    const uint32_t size = uint32_t(outsize);
    unsigned flag = d.decode(ms.token[ms.token_sel]);
    for (;;) {
        if (flag) {
            uint32_t count = d.decode_number(ms.run) + 1;
            // The overrun mark is sticky and checked after the token; here only
            // the output bound matters.
            if (count > size - pos) return 0;
            unsigned sel = ms.literal_sel;
            uint8_t *o = out + pos;
            uint8_t *oend = o + count;
            while (o != oend) {
                unsigned byte = d.decode_byte(ms.literal, sel);
                *o++ = uint8_t(byte);
                sel = byte >> 7;
            }
            ms.literal_sel = sel;
            pos += count;
            ms.token_sel = 1;
        } else {
            uint32_t len = d.decode_number(ms.length) + 3;
            uint32_t dist = d.decode_number(ms.distance) + 1;
            if (d.overrun() || len > size - pos || dist > pos) return 0;
            uint8_t *o = out + pos;
            const uint8_t *src = o - dist;
            for (uint32_t i = 0; i < len; i++) o[i] = src[i];
            pos += len;
            ms.token_sel = 0;
        }
        if (d.overrun()) return 0;
        if (pos == size) return 1;
        flag = d.decode(ms.token[ms.token_sel]);
    }
}

}  // namespace orba_ref
