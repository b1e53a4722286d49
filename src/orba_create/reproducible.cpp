// SPDX-License-Identifier: BSD-2-Clause
// SOURCE_DATE_EPOCH: reading it, the member times it caps and the key of an
// unsigned archive it makes reproducible, by the writer library's rules.
#include "reproducible.h"

#include "orba/orbawrite.h"

namespace arcmake {

int64_t stored_mtime(const Settings &s, int64_t mtime) {
    return s.source_date_epoch ? orbawr_epoch_mtime(mtime, *s.source_date_epoch) : mtime;
}

void reproducible_unsigned_key(const Settings &s, const std::vector<FileNode> &nodes, uint8_t key[32]) {
    reproducible_unsigned_key(s, nodes, 0, nodes.size(), key);
}

void reproducible_unsigned_key(const Settings &s, const std::vector<FileNode> &nodes, size_t begin, size_t end,
                               uint8_t key[32]) {
    orbawr_repro_key k;
    orbawr_repro_key_begin(&k, *s.source_date_epoch);
    for (size_t i = begin; i < end; i++) {
        const FileNode &n = nodes[i];
        orbawr_repro_key_add(&k, n.member_name.c_str(), uint64_t(n.size), stored_mtime(s, n.mtime));
    }
    orbawr_repro_key_finish(&k, key);
}

}  // namespace arcmake
