// SPDX-License-Identifier: BSD-2-Clause
// Reproducible archives under SOURCE_DATE_EPOCH (the reproducible-builds
// convention): member times later than the epoch are stored as the epoch,
// and an archive without a key draws its keystream key from a generator
// seeded by the epoch and the member list instead of the system's source.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "arcmake.h"
#include "file_list.h"

namespace arcmake {

using orba_cli::read_source_date_epoch;

// The time a member stores: its file's, but never later than the epoch.
int64_t stored_mtime(const Settings &s, int64_t mtime);

// The private key of an archive that is not signed, from s.source_date_epoch
// (which must be set) and the sorted member list (names, sizes, stored
// times); the same list gives the same key on every run.
void reproducible_unsigned_key(const Settings &s, const std::vector<FileNode> &nodes, uint8_t key[32]);
// The same for nodes [begin, end) alone (one part of a set).
void reproducible_unsigned_key(const Settings &s, const std::vector<FileNode> &nodes, size_t begin, size_t end,
                               uint8_t key[32]);

}  // namespace arcmake
