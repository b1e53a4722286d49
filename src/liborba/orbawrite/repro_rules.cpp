// SPDX-License-Identifier: BSD-2-Clause
// arcmake's reproducible-archive rules, for every program that packs a tree
// the same way: member order, SOURCE_DATE_EPOCH and its times, and the key
// of an unsigned archive under an epoch.
#include <cstdio>
#include <cstring>

#include "wr_internal.h"

namespace {

void hash64(orbawr_repro_key &k, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = uint8_t(v >> (8 * i));
    seed_hash(k, b, 8);
}

}  // namespace

extern "C" {

int32_t orbawr_compare_member_names(const char *a, const char *b) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    for (;; a++, b++) {
        unsigned ca = static_cast<unsigned char>(*a);
        unsigned cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

int32_t orbawr_parse_epoch(const char *text, int64_t *epoch) {
    if (!text || !epoch || !*text) return ORBAWR_E_INVALID_ARG;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || v > (uint64_t(INT64_MAX) - uint64_t(*p - '0')) / 10)
            return ORBAWR_E_INVALID_ARG;
        v = v * 10 + uint64_t(*p - '0');
    }
    *epoch = int64_t(v);
    return 0;
}

int64_t orbawr_epoch_mtime(int64_t mtime, int64_t epoch) { return mtime > epoch ? epoch : mtime; }

void orbawr_repro_key_begin(orbawr_repro_key *k, int64_t epoch) {
    seed_hash_begin(*k);
    char head[48];
    const int n = std::snprintf(head, sizeof head, "SOURCE_DATE_EPOCH=%lld", (long long)epoch);
    seed_hash(*k, head, size_t(n));
}

void orbawr_repro_key_add(orbawr_repro_key *k, const char *name, uint64_t size,
                          int64_t stored_mtime) {
    seed_hash(*k, name, std::strlen(name) + 1);  // the name and its terminator
    hash64(*k, size);
    hash64(*k, uint64_t(stored_mtime));
}

void orbawr_repro_key_finish(const orbawr_repro_key *k, uint8_t key[32]) {
    // A draw that does not make a good key (hardly ever) is followed by one
    // from the seed with a round number after it.
    orbawr_repro_key s = *k;
    for (uint64_t round = 1;; round++) {
        fill_from_seed_hash(s, key, 32);
        if (orbawr_is_good_privkey(key)) return;
        hash64(s, round);
    }
}

}  // extern "C"
