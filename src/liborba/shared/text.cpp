// SPDX-License-Identifier: BSD-2-Clause
// The restricted UTF-8 of every stored text: decoding, the allowed set, case
// folding, name comparison, the name hash and the validity checks.
#include "text.h"

#include <cstddef>
#include <cstring>

#include "orba_consts.h"
#include "utf8.h"

namespace {

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

struct Range {
    uint32_t lo, hi;
};

constexpr Range kAllowed[] = {
    {0x09, 0x0A},     {0x20, 0x7E},     {0x80, 0x24F},    {0x390, 0x482},
    {0x48A, 0x52F},   {0x1E00, 0x1EFF}, {0x2000, 0x2C7F}, {0x2E00, 0x2E42},
    {0xAB30, 0xAB65},
};

// Printable ASCII and the two allowed controls decode to themselves; names
// are mostly made of them, so the loops below take these bytes directly.
inline bool is_plain_ascii(unsigned char b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A; }

// Jenkins one-at-a-time steps.
inline uint32_t oaat_add(uint32_t h, uint32_t b) {
    h += b;
    h += h << 10;
    h ^= h >> 6;
    return h;
}

}  // namespace

orba_utf_step orba_utf_step_at(const unsigned char *s, uint32_t avail) {
    const unsigned char b = s[0];
    uint32_t cp;
    uint32_t used;
    if (b < 0x80) {
        cp = b;
        used = 1;
    } else if (b >= 0xC2 && b <= 0xDF && avail >= 2 && is_cont(s[1])) {
        cp = (uint32_t(b & 0x1F) << 6) | (s[1] & 0x3Fu);
        used = 2;
    } else if (b >= 0xE0 && b <= 0xEF && avail >= 3 && is_cont(s[1]) && is_cont(s[2])) {
        cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3Fu);
        used = 3;
    } else {
        return {ORBA_BAD_CHAR, 1};
    }
    if (cp != 0 && !orba_is_uni_printable(cp)) cp = ORBA_BAD_CHAR;
    return {cp, used};
}

extern "C" int32_t orba_utf_char_len(const char *s) {
    if (!s) return 0;
    const unsigned char b = static_cast<unsigned char>(*s);
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 0;
}

// At the terminating zero byte the cursor stays put, so repeated calls keep
// answering 0. An overlong zero is consumed like any other sequence.
extern "C" uint16_t orba_utf_decode(const char **cursor) {
    if (!cursor || !*cursor) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(*cursor);
    if (*s == 0) return 0;
    const orba_utf_step st = orba_utf_step_at(s, 3);
    *cursor += st.used;
    return static_cast<uint16_t>(st.cp);
}

extern "C" int32_t orba_is_uni_printable(uint32_t cp) {
    for (const Range &r : kAllowed)
        if (cp >= r.lo && cp <= r.hi) return 1;
    return 0;
}

extern "C" uint32_t orba_uni_tolower(uint32_t cp) {
    if (cp >= 0x41 && cp <= 0x5A) return cp + 0x20;
    if ((cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xDE)) return cp + 0x20;
    if (cp == 0x178) return 0xFF;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if ((cp >= 0x1E00 && cp <= 0x1E95) || (cp >= 0x1EA0 && cp <= 0x1EFF)) return cp | 1;
    if (cp == 0x1E9E) return 0xDF;
    return cp;
}

extern "C" int32_t orba_str_equ_ci(const char *a, const char *b) {
    if (!a || !b) return 0;
    for (;;) {
        const uint32_t ca = orba_utf_decode(&a);
        const uint32_t cb = orba_utf_decode(&b);
        if (ca == ORBA_BAD_CHAR || cb == ORBA_BAD_CHAR) return 0;
        if (orba_uni_tolower(ca) != orba_uni_tolower(cb)) return 0;
        if (ca == 0) return 1;
    }
}

namespace {

// Calls f with every folded code point of name before its terminator
// (0xFFFD for invalid ones); printable ASCII takes a direct path.
template <typename F>
inline void for_each_folded(const char *name, F f) {
    while (*name) {
        const unsigned char b = static_cast<unsigned char>(*name);
        if (is_plain_ascii(b)) {
            f((b >= 'A' && b <= 'Z') ? b + 0x20u : b);
            name++;
            continue;
        }
        f(orba_uni_tolower(orba_utf_decode(&name)));
    }
}

}  // namespace

void orba_fold_name(const char *name, char *out) {
    // Folding never lengthens a valid code point's sequence (U+0178 to U+00FF
    // and U+1E9E to U+00DF keep or lose a byte), so out never outgrows name.
    auto *o = reinterpret_cast<unsigned char *>(out);
    for_each_folded(name, [&](uint32_t c) {
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | c >> 6);
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xE0 | c >> 12);
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    });
    *o = 0;
}

namespace {

// A name hash under way: the state, the code points hashed (8 bits wide by
// design) and the rest of the name.
struct HashRun {
    uint32_t h;
    uint8_t n;
    const char *p;
};

inline void hash_step(HashRun &r, uint32_t c) {
    r.h = oaat_add(r.h, c & 0xFF);
    if (c > 0xFF) r.h = oaat_add(r.h, c >> 8);
    r.n++;
}

// Hashes the rest of the name and ends the hash. The loop runs to the
// terminating byte, so an overlong zero is hashed as code point 0 and does
// not end the name.
uint32_t hash_finish(HashRun r) {
    if (r.p) for_each_folded(r.p, [&r](uint32_t c) { hash_step(r, c); });
    uint32_t h = oaat_add(r.h, r.n);
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

}  // namespace

uint32_t orba_name_hash(const char *name) { return hash_finish({666, 0, name}); }

// The two hashes are chains of dependent steps: taken in turns while both
// names go on in plain ASCII, the processor works on both at once.
void orba_name_hash_pair(const char *a, const char *b, uint32_t out[2]) {
    HashRun ra{666, 0, a}, rb{666, 0, b};
    for (;;) {
        const unsigned char ca = static_cast<unsigned char>(*ra.p);
        const unsigned char cb = static_cast<unsigned char>(*rb.p);
        if (!is_plain_ascii(ca) || !is_plain_ascii(cb)) break;
        hash_step(ra, (ca >= 'A' && ca <= 'Z') ? ca + 0x20u : ca);
        hash_step(rb, (cb >= 'A' && cb <= 'Z') ? cb + 0x20u : cb);
        ra.p++;
        rb.p++;
    }
    out[0] = hash_finish(ra);
    out[1] = hash_finish(rb);
}

// Every step is a bijection of the state mixed over all 64 bits, so two
// names collide only through the seed's values, which a caller keeps to
// itself.
uint64_t orba_name_hash_seeded(const char *name, uint64_t seed) {
    uint64_t h = seed;
    if (name) {
        for_each_folded(name, [&](uint32_t c) {
            h ^= c;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
            h *= 0x94D049BB133111EBull;
            h ^= h >> 29;
        });
    }
    return h;
}

// A code point 0 spelled as an overlong form before the terminating byte makes
// the text invalid: everything behind it would otherwise escape the check.
int orba_is_valid_text(const char *text, uint32_t max, bool multiline) {
    if (!text) return 0;
    const char *p = text;
    while (*p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b >= 0x20 && b <= 0x7E) {
            if (std::size_t(++p - text) > max) return 0;
            continue;
        }
        const uint32_t c = orba_utf_decode(&p);
        if (c == 0 || c == ORBA_BAD_CHAR) return 0;
        if (!multiline && (c == 0x09 || c == 0x0A)) return 0;
        if (std::size_t(p - text) > max) return 0;
    }
    return 1;
}

int orba_is_valid_member_name(const char *name) {
    if (!name) return 0;
    const std::size_t len = std::strlen(name);
    return len <= ORBA_MAX_NAME_LEN && orba_is_valid_member_name_len(name, uint32_t(len));
}

namespace {

// Whether all 8 bytes of w are printable ASCII (0x20..0x7E): none has the
// top bit, none is below 0x20, none is 0x7F.
inline bool all_printable_ascii(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    const uint64_t below = (w - 0x20 * ones) & ~w & tops;
    const uint64_t x = w ^ (0x7F * ones);
    const uint64_t del = (x - ones) & ~x & tops;
    return ((w & tops) | below | del) == 0;
}

}  // namespace

// Words of 8 printable ASCII bytes within the first len bytes hold no
// terminator and nothing to decode: they are skipped before the byte-wise
// check, which goes on from there with the room left.
int orba_is_valid_member_name_len(const char *name, uint32_t len) {
    if (len == 0 || len > ORBA_MAX_NAME_LEN || name[0] == '/' || name[len - 1] == '/') return 0;
    uint32_t k = 0;
    for (uint64_t w; k + 8 <= len; k += 8) {
        std::memcpy(&w, name + k, 8);
        if (!all_printable_ascii(w)) break;
    }
    return orba_is_valid_text(name + k, ORBA_MAX_NAME_LEN - k, false);
}

int orba_is_valid_group_name(const char *name) {
    return orba_is_valid_text(name, ORBA_MAX_NAME_LEN, false);
}
