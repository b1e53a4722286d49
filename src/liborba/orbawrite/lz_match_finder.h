// Match finder of lz_pack: hash chains over a 65,536-byte window.
//
// The search result is fixed by the format: among all earlier positions at
// most 65,536 bytes back whose first four bytes equal those at p, the longest
// common prefix (capped at min(n - p, 65,536)), and the nearest of the equally
// long ones. Any structure that yields exactly that is fine. This one keeps
// two sets of chains, keyed on the first 4 and on the first 8 bytes: a search
// that must beat 8 bytes or more (the lazy step) needs only candidates that
// share 8 bytes, and walks the far shorter 8-byte chain. For the same reason
// a lazy search that must beat 7 or more bytes needs only 8-byte chains. Each set has 65,536
// buckets and one back link per window position, so a chain holds few
// strangers and never needs a rebuild.
#ifndef ORBA_LZ_MATCH_FINDER_H
#define ORBA_LZ_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

namespace orba {

inline constexpr int32_t LZ_WINDOW = 65536;  // longest distance and longest match
inline constexpr int32_t LZ_MIN_MATCH = 4;

struct lz_chains {
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kBuckets = 1u << kHashBits;
    // Back links are indexed by position modulo the window: a link is read
    // only for positions inside the window of the search, and the position that
    // would overwrite it (65,536 later) is never inserted before that search.
    static constexpr uint32_t kLinks = uint32_t(LZ_WINDOW);
    static constexpr uint32_t kBytes = (kBuckets + kLinks) * sizeof(int32_t);

    int32_t *head = nullptr;  // newest position per bucket, -1 when empty
    int32_t *prev = nullptr;  // next older position of the same bucket

    void init(void *store) {
        head = static_cast<int32_t *>(store);
        prev = head + kBuckets;
        memset(head, 0xFF, kBuckets * sizeof(int32_t));
    }

    void insert(int32_t p, uint32_t h) {
        prev[uint32_t(p) & (kLinks - 1)] = head[h];
        head[h] = p;
    }
    int32_t older(int32_t q) const { return prev[uint32_t(q) & (kLinks - 1)]; }
};

struct lz_match_finder {
    // The 8-byte chains are kept only for the lazy parse.
    static constexpr uint32_t store_bytes(bool lazy) { return lz_chains::kBytes * (lazy ? 2 : 1); }

    const uint8_t *in;
    int32_t n;
    lz_chains c4;
    lz_chains c8;
    bool long_chains;

    // store: store_bytes(lazy) bytes, suitably aligned for int32_t.
    lz_match_finder(const uint8_t *input, int32_t size, void *store, bool lazy)
        : in(input), n(size), long_chains(lazy) {
        c4.init(store);
        if (lazy) c8.init(static_cast<uint8_t *>(store) + lz_chains::kBytes);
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
    static uint32_t hash4(const uint8_t *p) {
        return (load32(p) * 0x9E3779B1u) >> (32 - lz_chains::kHashBits);
    }
    static uint32_t hash8(const uint8_t *p) {
        return uint32_t((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - lz_chains::kHashBits));
    }

    // Needs four bytes at p.
    void insert(int32_t p) {
        c4.insert(p, hash4(in + p));
        // A position with fewer than 8 bytes left can never share 8 with a
        // later one, so it is not needed in the long chains.
        if (long_chains && p + 8 <= n) c8.insert(p, hash8(in + p));
    }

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
        // Longer than 7 bytes means sharing the first 8.
        if (long_chains && beat >= 7) return walk<8>(c8, hash8(in + p), p, m, beat, dist);
        return walk<4>(c4, hash4(in + p), p, m, beat, dist);
    }

    // Walks one chain for candidates that share the first W bytes with p.
    //
    // When p starts a run of one byte value c, every earlier run of c puts one
    // chain entry per position, and walking them one by one is quadratic in
    // the run length. Such a run is taken as a block instead: its positions
    // q' in [s, q] have run lengths r(q) + (q - q'), so only one of them can
    // hold the block's best (the nearest one with the longest prefix), and
    // the walk resumes below s.
    template <int W>
    int32_t walk(const lz_chains &ch, uint32_t h, int32_t p, int32_t m, int32_t beat,
                 int32_t *dist) const {
        const uint8_t *cur = in + p;
        const uint64_t v = W == 8 ? load64(cur) : load32(cur);
        const uint8_t c = cur[0];
        const bool cur_run = v == (W == 8 ? 0x0101010101010101ull : 0x01010101ull) * c;
        const int32_t run_p = cur_run ? run_length(cur, c, m) : 0;
        const int32_t lo = p > LZ_WINDOW ? p - LZ_WINDOW : 0;
        int32_t best = beat;
        for (int32_t q = ch.head[h]; q >= lo; q = ch.older(q)) {
            int32_t t = q;
            const uint64_t vq = W == 8 ? load64(in + q) : load32(in + q);
            if (cur_run && vq == v) {
                int32_t s = run_start(q, c, lo);
                int32_t run_q = run_length(in + q, c, run_p + 1);
                if (run_q <= run_p) t = run_q + (q - s) >= run_p ? q - (run_p - run_q) : s;
                q = s;  // the walk goes on below the block
            } else if (vq != v) {
                continue;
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
            }
        }
        return best > beat ? best : 0;
    }
};

}  // namespace orba

#endif
