// SPDX-License-Identifier: BSD-2-Clause
// Turns a user's path into a member name: "/" and "\" both separate, "." and
// ".." components are resolved, runs of separators collapse to one "/".
#include <cstring>

#include "orba_consts.h"
#include "text.h"

namespace {

constexpr uint32_t kNameMax = ORBA_MAX_NAME_LEN;

inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// ".." as a whole component (followed by a separator or the end).
inline bool is_dotdot(const char *p) {
    return p[0] == '.' && p[1] == '.' && (p[2] == 0 || is_sep(p[2]));
}

}  // namespace

// The name is built in a local buffer so that src and dest may overlap and a
// failure never leaves a partial name behind.
extern "C" int32_t orba_normalize_file_name(const char *src, char dest[256]) {
    if (!src || !dest) return -1;
    char out[kNameMax + 1];
    uint32_t n = 0;
    const char *p = src;
    auto fail = [dest] {
        dest[0] = 0;
        return -1;
    };

    if (is_sep(p[0])) out[n++] = '/';
    for (;;) {
        // At the start of a component.
        if (p[0] == '.' && is_sep(p[1])) {
            p++;
        } else if (is_dotdot(p)) {
            // Nothing to climb out of: a relative path that starts with ".."
            // or has climbed back to its start. Refusing a final ".." here as
            // well keeps every result normalizable again.
            if (n == 0) return fail();
            if (is_sep(p[2])) {
                if (n <= 1) return fail();
                n--;  // the output ends in "/": drop it and the component before
                while (n > 0 && out[n - 1] != '/') n--;
                p += 2;
            }
        }
        for (; *p && !is_sep(*p); p++) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c > 0x7E) return fail();
            if (n == kNameMax) return fail();
            out[n++] = *p;
        }
        if (!*p) break;
        if (n > 0 && out[n - 1] != '/') {
            if (n == kNameMax) return fail();
            out[n++] = '/';
        }
        while (is_sep(*p)) p++;
    }
    if (n == 0) return fail();
    std::memcpy(dest, out, n);
    dest[n] = 0;
    return 0;  // ORBA_OK
}
