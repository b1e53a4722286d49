// SPDX-License-Identifier: BSD-2-Clause
// --split-size: the members cut into a set of archives NAME.001.orba,
// NAME.002.orba, ..., each an ordinary archive below the size (a member
// too big for that alone in a part of its own) and within the format's
// limits. Where the cuts fall is decided from the scanned sizes before
// anything is packed, from bounds that never undercount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arcmake.h"
#include "file_list.h"

namespace arcmake {

// "123", "64K", "3M", "1G" (powers of 1024) as bytes; 0 for zero, junk or
// a value past 2^64.
uint64_t parse_split_size(const char *text);

// Part n (from 1) of the set named by -o NAME.orba: NAME.001.orba; more
// digits only past 999.
std::string part_name(const std::string &out, unsigned n);

// The index in nodes of each part's first member, in order (the first is
// 0): consecutive members while the part's bound stays below s.split_size
// and within the format's limits.
std::vector<size_t> cut_parts(const std::vector<FileNode> &nodes, const Settings &s);

// The parts of an existing set from part 2 on (part 1 is the output
// itself), consecutively while they exist: their identities go to
// excluded so that a scan never packs the set it replaces.
void exclude_existing_parts(const std::string &out, std::vector<FileId> &excluded);

// After the new set of count parts is in place: removes the parts of an
// older, longer set that follow it (count + 1, count + 2, ... while they
// are regular files).
void remove_stale_parts(const std::string &out, unsigned count);

}  // namespace arcmake
