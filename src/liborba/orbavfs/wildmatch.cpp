// SPDX-License-Identifier: BSD-2-Clause
// Wildcard matching of member paths: "*", "?", "[...]" and "\" escapes,
// case-insensitive, on UTF-8 strings with explicit lengths. One pass with a
// single retry point for the latest "*" run: no allocation, no recursion.
#include "orba/orbavfs.h"
#include "text.h"
#include "utf8.h"

namespace {

constexpr int32_t kMatch = 0;
constexpr int32_t kNoMatch = 1;
constexpr int32_t kMalformed = -1;

struct Span {
    const unsigned char *s;
    uint32_t len;
};

Span span(const char *s, orba_uint len) {
    return {reinterpret_cast<const unsigned char *>(s), len};
}

// Reads the character at pos (pos < len) and folds it. Returns the bytes it
// takes, or 0 when it is malformed or not allowed in a name: besides bad
// sequences that is the zero byte, tab and line feed, which the decoder passes.
uint32_t read_char(Span str, uint32_t pos, uint32_t *cp) {
    const unsigned char b = str.s[pos];
    if (b >= 0x20 && b <= 0x7E) {  // printable ASCII: itself, folded
        *cp = (b >= 'A' && b <= 'Z') ? b + 0x20u : b;
        return 1;
    }
    const orba_utf_step st = orba_utf_step_at(str.s + pos, str.len - pos);
    if (st.cp == ORBA_BAD_CHAR || st.cp < 0x20) return 0;
    *cp = orba_uni_tolower(st.cp);
    return st.used;
}

// The bracket expression that starts at pat[p] == '[', against the folded text
// character tc: 1 when it matches, 0 when not, -1 when the pattern ends inside
// it or holds a malformed character. *end receives the position after "]".
int bracket(Span pat, uint32_t p, uint32_t tc, uint32_t *end) {
    p++;
    bool negate = false;
    if (p < pat.len && pat.s[p] == '^') {
        negate = true;
        p++;
    }
    bool hit = false;
    for (bool first = true;; first = false) {
        if (p >= pat.len) return -1;
        if (!first && pat.s[p] == ']') break;
        uint32_t lo;
        uint32_t n = read_char(pat, p, &lo);
        if (!n) return -1;
        p += n;
        uint32_t hi = lo;
        if (p < pat.len && pat.s[p] == '-') {
            if (++p >= pat.len) return -1;
            n = read_char(pat, p, &hi);
            if (!n) return -1;
            p += n;
        }
        if (lo <= tc && tc <= hi) hit = true;
    }
    *end = p + 1;
    return hit != negate;
}

int32_t match_component(Span pat, Span text) {
    uint32_t p = 0;
    uint32_t t = 0;
    bool have_star = false;
    uint32_t star_p = 0;
    uint32_t star_t = 0;
    for (;;) {
        if (t == text.len) {
            while (p < pat.len && pat.s[p] == '*') p++;
            return p == pat.len ? kMatch : kNoMatch;
        }
        uint32_t tc;
        const uint32_t tn = read_char(text, t, &tc);
        if (!tn) return kMalformed;

        if (p < pat.len && pat.s[p] == '*') {
            while (p < pat.len && pat.s[p] == '*') p++;
            have_star = true;
            star_p = p;
            star_t = t;
            continue;
        }

        bool ok = false;
        uint32_t next = p;
        if (p < pat.len) {
            uint32_t pc;
            uint32_t n;
            switch (pat.s[p]) {
            case '?':
                ok = tc != '.';
                next = p + 1;
                break;
            case '[': {
                const int r = bracket(pat, p, tc, &next);
                if (r < 0) return kMalformed;
                ok = r != 0;
                break;
            }
            case '\\':
                if (p + 1 == pat.len) return kMalformed;
                n = read_char(pat, p + 1, &pc);
                if (!n) return kMalformed;
                ok = pc == tc;
                next = p + 1 + n;
                break;
            default:
                n = read_char(pat, p, &pc);
                if (!n) return kMalformed;
                ok = pc == tc;
                next = p + n;
                break;
            }
        }
        if (ok) {
            p = next;
            t += tn;
            continue;
        }
        if (!have_star) return kNoMatch;
        // The star run takes one more character; that character was read
        // when the retry point was set, so it is known to be well formed.
        uint32_t skipped;
        star_t += read_char(text, star_t, &skipped);
        t = star_t;
        p = star_p;
    }
}

// Length of the component at pos: up to the next "/" or the end.
uint32_t component_end(Span str, uint32_t pos) {
    while (pos < str.len && str.s[pos] != '/') pos++;
    return pos;
}

uint32_t skip_slashes(Span str, uint32_t pos) {
    while (pos < str.len && str.s[pos] == '/') pos++;
    return pos;
}

}  // namespace

extern "C" int32_t orba_wildmatch(const char *pat, orba_uint patlen, const char *text,
                                  orba_uint textlen) {
    if ((!pat && patlen) || (!text && textlen)) return kMalformed;
    return match_component(span(pat, patlen), span(text, textlen));
}

extern "C" int32_t orba_wildmatch_path(const char *pat, orba_uint patlen, const char *text,
                                       orba_uint textlen) {
    if ((!pat && patlen) || (!text && textlen)) return kMalformed;
    const Span pfull = span(pat, patlen);
    const Span tfull = span(text, textlen);

    uint32_t pp = skip_slashes(pfull, 0);
    const bool path_mode = patlen > 0 && (pp > 0 || component_end(pfull, pp) < patlen);
    if (!path_mode) {
        // Basename mode: the last component of the text, empty after a final "/".
        uint32_t base = textlen;
        while (base > 0 && tfull.s[base - 1] != '/') base--;
        return match_component(pfull, {tfull.s + base, textlen - base});
    }

    uint32_t tp = skip_slashes(tfull, 0);
    int32_t result = kMatch;
    while (pp < patlen && result == kMatch) {
        if (tp == textlen) break;
        const uint32_t pe = component_end(pfull, pp);
        const uint32_t te = component_end(tfull, tp);
        if ((pe == patlen) != (te == textlen)) {
            result = kNoMatch;
            break;
        }
        result = match_component({pfull.s + pp, pe - pp}, {tfull.s + tp, te - tp});
        pp = skip_slashes(pfull, pe);
        tp = skip_slashes(tfull, te);
    }
    return result;
}
