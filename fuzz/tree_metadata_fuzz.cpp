// SPDX-License-Identifier: BSD-2-Clause
// The -P metadata parser on any bytes: never a crash, and entries it accepts
// write back to a text that parses to the same entries.
#include <cstdlib>
#include <string>

#include "tree_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<orba_cli::MetaEntry> entries, again;
    if (!orba_cli::parse_metadata(text, entries)) {
        if (!entries.empty()) std::abort();
        return 0;
    }
    if (!orba_cli::parse_metadata(orba_cli::format_metadata(entries), again) || again.size() != entries.size())
        std::abort();
    for (size_t i = 0; i < entries.size(); i++) {
        const orba_cli::MetaEntry &a = entries[i], &b = again[i];
        if (a.kind != b.kind || a.mode != b.mode || a.name != b.name || a.target != b.target) std::abort();
    }
    return 0;
}
