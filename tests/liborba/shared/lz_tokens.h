// SPDX-License-Identifier: BSD-2-Clause
// Token-level view of packed streams for the codec tests: builds a stream
// from an explicit token list (including malformed ones) and splits a stream
// back into its tokens, so tests can state what a packer chose.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/arith.h"

namespace lztok {

using Bytes = std::vector<uint8_t>;

// dist == 0: a literal run of len bytes; otherwise a match.
struct Tok {
    uint32_t len;
    uint32_t dist;
    bool operator==(const Tok &) const = default;
};

inline Tok lit(uint32_t len) { return {len, 0}; }
inline Tok match(uint32_t len, uint32_t dist) { return {len, dist}; }

// Codes the tokens; literal bytes are taken from data at the running output
// position (0 past its end). Returns the stream.
inline Bytes encode_tokens(const std::vector<Tok> &toks, const Bytes &data) {
    size_t total = 0;
    for (const Tok &t : toks) total += t.dist ? 16 : 8 + t.len * 2;
    int32_t limit = int32_t(total + 16);
    Bytes out(static_cast<size_t>(limit));
    orba::arith_encoder enc(out.data(), limit);
    orba::model_set ms;
    orba::model_reset(ms);
    size_t pos = 0;
    for (const Tok &t : toks) {
        if (t.dist == 0) {
            enc.encode(ms.token[ms.token_sel], 1);
            ms.token_sel = 1;
            enc.encode_number(ms.run, t.len - 1);
            for (uint32_t i = 0; i < t.len; i++, pos++) {
                unsigned b = pos < data.size() ? data[pos] : 0;
                enc.encode_byte(ms.literal, ms.literal_sel, b);
                ms.literal_sel = b >> 7;
            }
        } else {
            enc.encode(ms.token[ms.token_sel], 0);
            ms.token_sel = 0;
            enc.encode_number(ms.length, t.len - 3);
            enc.encode_number(ms.distance, t.dist - 1);
            pos += t.len;
        }
    }
    out.resize(size_t(enc.flush()));
    return out;
}

// Splits a stream that must decode to outsize bytes into tokens and output.
// Returns false on a malformed stream (same rules as the decoder).
inline bool decode_tokens(const Bytes &stream, size_t outsize, std::vector<Tok> *toks,
                          Bytes *out) {
    orba::arith_decoder d(stream.data(), int32_t(stream.size()));
    orba::model_set ms;
    orba::model_reset(ms);
    toks->clear();
    out->clear();
    while (out->size() < outsize) {
        if (d.decode(ms.token[ms.token_sel])) {
            uint32_t count = d.decode_number(ms.run) + 1;
            for (uint32_t i = 0; i < count; i++) {
                if (out->size() == outsize) return false;
                unsigned b = d.decode_byte(ms.literal, ms.literal_sel);
                out->push_back(uint8_t(b));
            }
            ms.token_sel = 1;
            toks->push_back(lit(count));
        } else {
            uint32_t len = d.decode_number(ms.length) + 3;
            uint32_t dist = d.decode_number(ms.distance) + 1;
            if (len > outsize - out->size() || dist > out->size()) return false;
            for (uint32_t i = 0; i < len; i++) {
                uint8_t b = (*out)[out->size() - dist];
                out->push_back(b);
            }
            ms.token_sel = 0;
            toks->push_back(match(len, dist));
        }
        if (d.overrun()) return false;
    }
    return true;
}

}  // namespace lztok
