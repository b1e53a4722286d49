// SPDX-License-Identifier: BSD-2-Clause
// Display formatting: the number formatter, the elapsed-time fields of the
// listing and timing lines, and archive texts made safe for a terminal.
#include <cstdio>

#include "tester.h"

namespace tester {

const char *format_number(uint32_t n) {
    static char buf[128];
    char *p = buf + sizeof buf - 1;
    *p = '\0';
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) *--p = ',';
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
        digits++;
    } while (n != 0);
    return p;
}

Elapsed split_elapsed(uint64_t ms) {
    return Elapsed{ms / 60000, ms / 1000, ms % 1000};
}

void print_elapsed(const char *head, uint64_t ms, const char *tail) {
    const Elapsed e = split_elapsed(ms);
    std::printf("%s%llu min, %llu.%03llu sec%s", head, e.min, e.sec, e.msec, tail);
}

namespace {

// Code points a terminal would act on or hide: C1 controls (U+009B starts
// an escape sequence), the bidirectional controls that reorder what
// follows, and the zero-width and invisible format characters.
bool hidden_on_terminal(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// The code point of the UTF-8 sequence at p (n bytes long), or 0 when the
// bytes do not form one.
uint32_t decode_utf8(const unsigned char *p, size_t &n) {
    const unsigned char c = p[0];
    n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n <= 1) return n == 1 ? c : 0;
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return n = 0, 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    return cp;
}

}  // namespace

std::string terminal_text(const char *text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        size_t n = 0;
        const uint32_t cp = decode_utf8(p, n);
        if (n == 0) {  // not UTF-8: the byte as it is
            out += static_cast<char>(*p++);
            continue;
        }
        if (hidden_on_terminal(cp)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
            out += esc;
        } else {
            out.append(reinterpret_cast<const char *>(p), n);
        }
        p += n;
    }
    return out;
}

}  // namespace tester
