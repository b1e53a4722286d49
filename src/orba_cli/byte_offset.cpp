// SPDX-License-Identifier: BSD-2-Clause
// --offset N: where an archive starts inside a larger file.
#include "cli.h"

namespace orba_cli {

bool parse_byte_offset(const char *text, uint64_t *out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t d = uint64_t(*p - '0');
        if (v > (kMaxByteOffset - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

}  // namespace orba_cli
