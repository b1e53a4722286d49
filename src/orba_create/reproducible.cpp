// SPDX-License-Identifier: BSD-2-Clause
// SOURCE_DATE_EPOCH: reading it, the member times it caps and the key of an
// unsigned archive it makes reproducible.
#include "reproducible.h"

#include <cstdlib>
#include <string>

#include "prng.h"

namespace arcmake {

std::optional<int64_t> read_source_date_epoch() {
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr) return std::nullopt;
    uint64_t v = 0;
    bool ok = *text != '\0';
    for (const char *p = text; ok && *p; p++) {
        ok = *p >= '0' && *p <= '9' && v <= (uint64_t(INT64_MAX) - uint64_t(*p - '0')) / 10;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (!ok) fatal("FATAL: invalid SOURCE_DATE_EPOCH value \"%s\"\n", text);
    return int64_t(v);
}

int64_t stored_mtime(const Settings &s, int64_t mtime) {
    return s.source_date_epoch && mtime > *s.source_date_epoch ? *s.source_date_epoch : mtime;
}

void reproducible_unsigned_key(const Settings &s, const std::vector<FileNode> &nodes, uint8_t key[32]) {
    std::string seed = "SOURCE_DATE_EPOCH=" + std::to_string(*s.source_date_epoch);
    const auto put64 = [&seed](uint64_t v) {
        for (int i = 0; i < 8; i++) seed.push_back(char(v >> (8 * i)));
    };
    for (const FileNode &n : nodes) {
        seed.append(n.member_name);
        seed.push_back('\0');
        put64(uint64_t(n.size));
        put64(uint64_t(stored_mtime(s, n.mtime)));
    }
    // A draw that does not make a good key (hardly ever) is followed by
    // one from the seed with a round number after it.
    for (uint64_t round = 1;; round++) {
        prng_fill_from_seed(seed.data(), seed.size(), key, 32);
        if (orbawr_is_good_privkey(key)) return;
        put64(round);
    }
}

}  // namespace arcmake
