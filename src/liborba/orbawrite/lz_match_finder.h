// SPDX-License-Identifier: BSD-2-Clause
// Match finder of lz_pack: hash chains over a 65,536-byte window.
//
// The search result is fixed by the format: among all earlier positions at
// most 65,536 bytes back whose first four bytes equal those at p, the longest
// common prefix (capped at min(n - p, 65,536)), and the nearest of the equally
// long ones. Any structure that yields exactly that is fine.
//
// This one keeps four sets of chains, keyed on the first 4, 6, 8 and 16
// bytes. A candidate can beat a best of b bytes only if it shares b + 1, so a
// search walks the set of the widest key it can rely on: it starts on the set
// that its lower limit allows (the lazy step must beat the match it has) and
// moves to a wider one as soon as the best found so far allows, going on
// below the last position it looked at. The wider chains hold far fewer
// entries. Each set has a bucket per hash value and one back link per window
// position, so a chain holds few strangers and never needs a rebuild; both
// tables shrink with the input, which keeps short inputs from paying for
// clearing 64 Ki buckets.
#ifndef ORBA_LZ_MATCH_FINDER_H
#define ORBA_LZ_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

namespace orba {

inline constexpr int32_t LZ_WINDOW = 65536;  // longest distance and longest match
inline constexpr int32_t LZ_MIN_MATCH = 4;

// Table sizes of one input length: powers of two, at most the window.
struct lz_chain_dims {
    uint32_t bucket_bits;
    uint32_t links;  // back links, indexed by position modulo this count

    static constexpr lz_chain_dims of(int32_t n) {
        uint32_t bits = 8;
        while (bits < 16 && (int64_t(1) << bits) < n) bits++;
        return {bits, uint32_t(1) << bits};
    }
    constexpr uint32_t entries() const { return (uint32_t(1) << bucket_bits) + links; }
};

// Pos holds a position plus one (0: none), so that inputs of at most 65,536
// bytes (chunks) keep their tables in 16-bit entries, half the cache lines.
template <class Pos>
struct lz_chains {
    Pos *head = nullptr;  // newest position per bucket
    Pos *prev = nullptr;  // next older position of the same bucket
    uint32_t mask = 0;    // links - 1

    // A link is read only for positions inside the window of the search, and
    // the position that would overwrite it (a multiple of `links` later,
    // which is at least the window or beyond the input) is never inserted
    // before that search.
    void init(void *store, lz_chain_dims d) {
        head = static_cast<Pos *>(store);
        prev = head + (size_t(1) << d.bucket_bits);
        mask = d.links - 1;
        memset(head, 0, (size_t(1) << d.bucket_bits) * sizeof(Pos));
    }

    void insert(int32_t p, uint32_t h) {
        prev[uint32_t(p) & mask] = head[h];
        head[h] = Pos(p + 1);
    }
    int32_t newest(uint32_t h) const { return int32_t(head[h]) - 1; }  // -1 when empty
    int32_t older(int32_t q) const { return int32_t(prev[uint32_t(q) & mask]) - 1; }
};

// Pos: uint16_t for inputs of at most 65,536 bytes, int32_t for any.
template <class Pos>
struct lz_match_finder {
    // Ascending. Tried on the corpus: a 5-, 12- or 32-byte set more, or the
    // 6-byte one less, made it slower.
    static constexpr int32_t kWidth[] = {4, 6, 8, 16};
    static constexpr int kSets = sizeof(kWidth) / sizeof(kWidth[0]);

    static constexpr uint32_t store_bytes(int32_t n) {
        return lz_chain_dims::of(n).entries() * uint32_t(sizeof(Pos)) * kSets;
    }

    const uint8_t *in;
    int32_t n;
    uint32_t shift;  // 64 - bucket bits
    lz_chains<Pos> sets[kSets];

    // store: store_bytes(size) bytes, suitably aligned for int32_t.
    lz_match_finder(const uint8_t *input, int32_t size, void *store) : in(input), n(size) {
        const lz_chain_dims d = lz_chain_dims::of(size);
        shift = 64 - d.bucket_bits;
        for (int k = 0; k < kSets; k++)
            sets[k].init(static_cast<uint8_t *>(store) + k * d.entries() * sizeof(Pos), d);
    }

    static uint16_t load16(const uint8_t *p) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    static uint32_t load32(const uint8_t *p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    static uint64_t load64(const uint8_t *p) {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }

    // The first W bytes at p as one word (W <= 8, reads exactly W bytes), or
    // a mix of the first and last eight for hashing (W > 8).
    template <int W>
    static uint64_t key(const uint8_t *p) {
        if constexpr (W == 4) return load32(p);
        if constexpr (W == 5) return load32(p) | uint64_t(p[4]) << 32;
        if constexpr (W == 6) return load32(p) | uint64_t(load16(p + 4)) << 32;
        if constexpr (W == 8) return load64(p);
        if constexpr (W > 8) return load64(p) ^ (load64(p + W - 8) * 0xC2B2AE3D27D4EB4Full);
    }
    template <int W>
    static bool same_prefix(const uint8_t *a, const uint8_t *b) {
        if constexpr (W > 16) return memcmp(a, b, W) == 0;
        if constexpr (W > 8) return load64(a) == load64(b) && load64(a + W - 8) == load64(b + W - 8);
        return key<W>(a) == key<W>(b);
    }
    template <int W>
    uint32_t hash(const uint8_t *p) const {
        return uint32_t((key<W>(p) * 0x9E3779B97F4A7C15ull) >> shift);
    }

    // Needs four bytes at p. A position with fewer than W bytes left can
    // never share W with a later one, so it stays out of the W-byte set.
    template <int k = 0>
    void insert_from(int32_t p, const uint8_t *at, int32_t left) {
        if constexpr (k < kSets) {
            if (k > 0 && left < kWidth[k]) return;  // narrower sets come first
            sets[k].insert(p, hash<kWidth[k]>(at));
            insert_from<k + 1>(p, at, left);
        }
    }
    void insert(int32_t p) { insert_from<0>(p, in + p, n - p); }

    // Length of the common prefix of a and b, known to agree below i, capped at m.
    static int32_t common(const uint8_t *a, const uint8_t *b, int32_t i, int32_t m) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        while (i + 8 <= m) {
            uint64_t x = load64(a + i) ^ load64(b + i);
            if (x) return i + int32_t(__builtin_ctzll(x) >> 3);
            i += 8;
        }
#endif
        while (i < m && a[i] == b[i]) i++;
        return i;
    }

    // Bytes equal to c from a on, counted up to cap.
    static int32_t run_length(const uint8_t *a, uint8_t c, int32_t cap) {
        const uint64_t pattern = 0x0101010101010101ull * c;
        int32_t i = 0;
        while (i + 8 <= cap && load64(a + i) == pattern) i += 8;
        while (i < cap && a[i] == c) i++;
        return i;
    }

    // First position of the run of c that ends at q, not before lo.
    int32_t run_start(int32_t q, uint8_t c, int32_t lo) const {
        const uint64_t pattern = 0x0101010101010101ull * c;
        while (q - 8 >= lo && load64(in + q - 8) == pattern) q -= 8;
        while (q > lo && in[q - 1] == c) q--;
        return q;
    }

    // Best match at p that is longer than beat (beat >= 3), over the positions
    // inserted so far (all of them before p). Returns its length, or 0 when
    // none is longer; *dist receives its distance.
    int32_t search(int32_t p, int32_t beat, int32_t *dist) const {
        int32_t m = n - p < LZ_WINDOW ? n - p : LZ_WINDOW;
        if (beat >= m) return 0;
        return walk_from(p, m, beat, dist, p);
    }

    // Goes on with the widest set that a best of `best` allows, over the
    // positions below hi; m > best, so the key's bytes exist at p.
    template <int k = kSets - 1>
    int32_t walk_from(int32_t p, int32_t m, int32_t best, int32_t *dist, int32_t hi) const {
        if constexpr (k == 0)
            return walk<0>(p, m, best, dist, hi);
        else
            return best >= kWidth[k] - 1 ? walk<k>(p, m, best, dist, hi)
                                         : walk_from<k - 1>(p, m, best, dist, hi);
    }

    // Walks the W-byte chain of p for candidates that share the first W
    // bytes with it, among the positions below hi.
    //
    // When p starts a run of one byte value c, every earlier run of c puts one
    // chain entry per position, and walking them one by one is quadratic in
    // the run length. Such a run is taken as a block instead: its positions
    // q' in [s, q] have run lengths r(q) + (q - q'), so only one of them can
    // hold the block's best (the nearest one with the longest prefix), and
    // the walk resumes below s.
    template <int k>
    int32_t walk(int32_t p, int32_t m, int32_t beat, int32_t *dist, int32_t hi) const {
        constexpr int W = kWidth[k];
        const lz_chains<Pos> &ch = sets[k];
        const uint8_t *cur = in + p;
        const uint8_t c = cur[0];
        const int32_t run_p = run_length(cur, c, m);
        const bool cur_run = run_p >= W;
        const int32_t lo = p > LZ_WINDOW ? p - LZ_WINDOW : 0;
        int32_t best = beat;
        int32_t q = ch.newest(hash<W>(cur));
        while (q >= hi) q = ch.older(q);  // looked at already on a narrower set
        for (; q >= lo; q = ch.older(q)) {
            int32_t t = q;
            if (!same_prefix<W>(in + q, cur)) continue;
            if (cur_run) {
                int32_t s = run_start(q, c, lo);
                int32_t run_q = run_length(in + q, c, run_p + 1);
                if (run_q <= run_p) t = run_q + (q - s) >= run_p ? q - (run_p - run_q) : s;
                q = s;  // the walk goes on below the block
            }
            const uint8_t *cand = in + t;
            // A candidate longer than best must agree at index best (< m),
            // and below it; two single bytes reject most before a full compare.
            if (cand[best] != cur[best] || cand[best - 1] != cur[best - 1] ||
                cand[best >> 1] != cur[best >> 1])
                continue;
            int32_t len = common(cand, cur, W, m);
            if (len > best) {
                best = len;
                *dist = p - t;
                if (best == m) break;  // nothing can be longer; older ones are farther
                if (k + 1 < kSets && best >= kWidth[k + 1 < kSets ? k + 1 : k] - 1) {
                    const int32_t longer = walk_from(p, m, best, dist, q);
                    return longer ? longer : best;
                }
            }
        }
        return best > beat ? best : 0;
    }
};

}  // namespace orba

#endif
