// Match finder of lz_pack: hash chains over a 65,536-byte window.
//
// The search result is fixed by the format: among all earlier positions at
// most 65,536 bytes back whose first four bytes equal those at p, the longest
// common prefix (capped at min(n - p, 65,536)), and the nearest of the equally
// long ones. Any structure that yields exactly that is fine; this one uses
// 65,536 buckets on a hash of the four bytes and one back link per window
// position, so a chain holds few strangers and no rebuild is ever needed.
#ifndef ORBA_LZ_MATCH_FINDER_H
#define ORBA_LZ_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

namespace orba {

inline constexpr int32_t LZ_WINDOW = 65536;  // longest distance and longest match
inline constexpr int32_t LZ_MIN_MATCH = 4;

struct lz_match_finder {
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kBuckets = 1u << kHashBits;
    // Back links are indexed by position modulo the window: a link is read
    // only for positions inside the window of the search, and the position that
    // would overwrite it (65,536 later) is never inserted before that search.
    static constexpr uint32_t kLinks = uint32_t(LZ_WINDOW);
    static constexpr uint32_t kStoreBytes = (kBuckets + kLinks) * sizeof(int32_t);

    const uint8_t *in;
    int32_t n;
    int32_t *head;  // newest position per bucket, -1 when empty
    int32_t *prev;  // next older position of the same bucket

    // store: kStoreBytes bytes, suitably aligned for int32_t.
    lz_match_finder(const uint8_t *input, int32_t size, void *store)
        : in(input), n(size), head(static_cast<int32_t *>(store)), prev(head + kBuckets) {
        memset(head, 0xFF, kBuckets * sizeof(int32_t));
    }

    static uint32_t load32(const uint8_t *p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }

    static uint32_t bucket(uint32_t v) { return (v * 0x9E3779B1u) >> (32 - kHashBits); }

    // Needs four bytes at p.
    void insert(int32_t p) {
        uint32_t h = bucket(load32(in + p));
        prev[uint32_t(p) & (kLinks - 1)] = head[h];
        head[h] = p;
    }

    // Length of the common prefix of a and b, known to agree below i, capped at m.
    static int32_t common(const uint8_t *a, const uint8_t *b, int32_t i, int32_t m) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        while (i + 8 <= m) {
            uint64_t x, y;
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y) return i + int32_t(__builtin_ctzll(x ^ y) >> 3);
            i += 8;
        }
#endif
        while (i < m && a[i] == b[i]) i++;
        return i;
    }

    // Best match at p that is longer than beat (beat >= 3), over the positions
    // inserted so far (all of them before p). Returns its length, or 0 when
    // none is longer; *dist receives its distance.
    int32_t search(int32_t p, int32_t beat, int32_t *dist) const {
        int32_t m = n - p < LZ_WINDOW ? n - p : LZ_WINDOW;
        if (beat >= m) return 0;
        const uint8_t *cur = in + p;
        uint32_t v = load32(cur);
        int32_t lo = p > LZ_WINDOW ? p - LZ_WINDOW : 0;
        int32_t best = beat;
        for (int32_t q = head[bucket(v)]; q >= lo; q = prev[uint32_t(q) & (kLinks - 1)]) {
            const uint8_t *cand = in + q;
            // A candidate longer than best must agree at index best (< m).
            if (cand[best] != cur[best] || load32(cand) != v) continue;
            int32_t len = common(cand, cur, LZ_MIN_MATCH, m);
            if (len > best) {
                best = len;
                *dist = p - q;
                if (best == m) break;  // nothing can be longer; older ones are farther
            }
        }
        return best > beat ? best : 0;
    }
};

}  // namespace orba

#endif
