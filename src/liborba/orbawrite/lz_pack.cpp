// SPDX-License-Identifier: BSD-2-Clause
// The writer's coders: LZ with a greedy or lazy parse, and literal runs only.
#include "lz_pack.h"

#include <stdlib.h>

#include "arith.h"
#include "lz_match_finder.h"

namespace orba {

namespace {

constexpr int32_t kMaxArg = 0x3FFFFFFF;
constexpr int32_t kMaxRun = 65536;
// Literals per unchecked stretch; overflow is checked after each.
constexpr uint32_t kLiteralBlock = arith_encoder::UNCHECKED_BITS / 8;
// Bits of a token's flag and two numbers of 17 bits at the most.
constexpr uint32_t kTokenBits = 1 + 2 * 17;

// Codes count bytes as literal runs of at most 65,536 bytes. Returns false as
// soon as the output has overflowed (the result is then -14 whatever follows).
bool code_literals(arith_encoder &enc, model_set &ms, const uint8_t *src, uint32_t count) {
    unsigned sel = ms.literal_sel;
    bool ok = true;
    while (count > 0 && ok) {
        uint32_t run = count < uint32_t(kMaxRun) ? count : uint32_t(kMaxRun);
        count -= run;
        enc.code_unchecked(kTokenBits, [&](arith_unchecked_encoder &u) {
            u.encode(ms.token[ms.token_sel], 1);
            u.encode_number(ms.run, run - 1);
        });
        ms.token_sel = 1;
        while (run > 0) {
            const uint32_t step = run < kLiteralBlock ? run : kLiteralBlock;
            run -= step;
            enc.code_unchecked(step * 8, [&](arith_unchecked_encoder &u) {
                for (const uint8_t *end = src + step; src != end; src++) {
                    u.encode_byte(ms.literal, sel, *src);
                    sel = *src >> 7;
                }
            });
            if (enc.overflowed()) {
                ok = false;
                break;
            }
        }
    }
    ms.literal_sel = sel;
    return ok;
}

void code_match(arith_encoder &enc, model_set &ms, int32_t len, int32_t dist) {
    enc.code_unchecked(kTokenBits, [&](arith_unchecked_encoder &u) {
        u.encode(ms.token[ms.token_sel], 0);
        u.encode_number(ms.length, uint32_t(len - 3));
        u.encode_number(ms.distance, uint32_t(dist - 1));
    });
    ms.token_sel = 0;
}

int32_t finish(arith_encoder &enc) {
    int32_t count = enc.flush();
    return count > ARITH_MAX_SIZE ? LZ_PACK_E_OVERFLOW : count;
}

// The parse proper. Every position before the one searched is in the finder:
// position 0, each searched position right after its search, and the inside
// of each match (skipped only when no search follows it).
template <class Pos>
void parse(lz_match_finder<Pos> &mf, arith_encoder &enc, model_set &ms, const uint8_t *in, int32_t n,
           bool lazy) {
    mf.insert(0);
    int32_t lit_start = 0;  // pending literals are [lit_start, p)
    int32_t next_insert = 1;
    int32_t p = 1;
    while (p < n - 3) {
        int32_t dist = 0;
        int32_t len = mf.search(p, LZ_MIN_MATCH - 1, &dist);
        mf.insert(p);
        next_insert = p + 1;
        if (len == 0) {
            p++;
            continue;
        }
        // Lazy: while the next position has a longer match, code p as a literal.
        while (lazy && p + 1 + len < n) {
            int32_t dist2 = 0;
            int32_t len2 = mf.search(p + 1, len, &dist2);
            mf.insert(p + 1);
            next_insert = p + 2;
            if (len2 == 0) break;
            p++;
            len = len2;
            dist = dist2;
        }
        if (!code_literals(enc, ms, in + lit_start, uint32_t(p - lit_start))) return;
        code_match(enc, ms, len, dist);
        if (p + len < n - 3) {
            for (; next_insert < p + len; next_insert++) mf.insert(next_insert);
        }
        if (enc.overflowed()) return;
        p += len;
        lit_start = p;
    }
    code_literals(enc, ms, in + lit_start, uint32_t(n - lit_start));
}

}  // namespace

int32_t lz_pack(orbawr_memman *mm, const void *input, int32_t n, void *out, int32_t limit,
                int32_t lazy) {
    if (n < 1 || n > kMaxArg || limit < 1 || limit > kMaxArg) return LZ_PACK_E_ARGS;
    // Chunks (at most 65,536 bytes) take the 16-bit tables.
    const bool small = n <= LZ_WINDOW;
    const uint32_t store_bytes = small ? lz_match_finder<uint16_t>::store_bytes(n)
                                       : lz_match_finder<int32_t>::store_bytes(n);
    void *store = mm ? mm->alloc(mm, store_bytes) : malloc(store_bytes);
    if (!store) return LZ_PACK_E_NOMEM;

    const uint8_t *in = static_cast<const uint8_t *>(input);
    arith_encoder enc(out, limit);
    model_set ms;
    model_reset(ms);
    if (n < 7) {
        code_literals(enc, ms, in, uint32_t(n));
    } else {
        if (small) {
            lz_match_finder<uint16_t> mf(in, n, store);
            parse(mf, enc, ms, in, n, lazy != 0);
        } else {
            lz_match_finder<int32_t> mf(in, n, store);
            parse(mf, enc, ms, in, n, lazy != 0);
        }
    }

    if (mm)
        mm->free(mm, store);
    else
        free(store);
    return finish(enc);
}

int32_t lz_pack_literals(const void *input, int32_t n, void *out, int32_t limit) {
    arith_encoder enc(out, limit);
    model_set ms;
    model_reset(ms);
    if (n > 0) code_literals(enc, ms, static_cast<const uint8_t *>(input), uint32_t(n));
    return finish(enc);
}

}  // namespace orba
