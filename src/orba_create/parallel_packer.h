// SPDX-License-Identifier: BSD-2-Clause
// The parallel packer: the serial loop's output with chunks packed on worker
// threads.
#pragma once

#include <vector>

#include "arcmake.h"

namespace arcmake {

// Packs every file of the list as pack_all does, with the same archive
// bytes and the same lines, on s.threads (2 or more) worker threads. This
// thread reads the files in order, one 64 KiB chunk at a time, and keeps
// at most four chunks per worker in flight; the workers only run
// orbawr_pack_chunk; this thread writes the records in order and alone
// touches the archive. Failures end the program as pack_all's do, after
// the workers have stopped.
void pack_all_parallel(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s,
                       Totals &totals);

}  // namespace arcmake
