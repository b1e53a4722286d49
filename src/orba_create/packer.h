// SPDX-License-Identifier: BSD-2-Clause
// arcmake's packing path: every member file through the writer, chunk by
// chunk, with the member lines and the progress display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arcmake.h"
#include "file_list.h"
#include "update.h"
#include "orba/orbawrite.h"

namespace arcmake {

struct Totals {
    uint64_t packed = 0;
    uint64_t unpacked = 0;
};

// packed * 100 / unpacked, or 100 for nothing unpacked.
int ratio_percent(uint64_t packed, uint64_t unpacked);

// A text of more than 63 bytes as "..." and its last 60 bytes. The result
// lives in one of four rotating buffers.
const char *shorten_for_display(const std::string &text);

// Packs the files nodes[begin, end) in order (all of them, or one part of a
// set; the member lines count through the whole list) with the progress
// display, on
// s.threads threads (the archive's bytes and the lines are the same for
// every count); each node's strings are released once its file is packed.
// A node with an old_member takes that member's chunk records from
// update's archive instead. Failures end the program with a FATAL
// line.
void pack_range(orbawr_archive *wad, std::vector<FileNode> &nodes, size_t begin, size_t end, const Settings &s,
                Totals &totals, const UpdateBase *update = nullptr);

// The end of a run whose directory could not be written; also of one whose
// chunk records passed the chunk-area limit, which the finish would refuse.
[[noreturn]] void directory_failed();

}  // namespace arcmake
