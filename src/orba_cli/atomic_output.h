// SPDX-License-Identifier: BSD-2-Clause
// The archive output of arcmake and arcmerge: a temporary archive beside the
// output path, renamed over it only when the run succeeds. A set of archives
// is one temporary file per part, all renamed at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

#include "orba/orbawrite.h"

namespace orba_cli {

// Identity of a file on disk.
struct FileId {
    dev_t dev;
    ino_t ino;
};

// Refuses an output path that is a directory, a link or anything but a
// regular file the user may write, then creates the temporary archive in
// the output's folder (unnamed where the system allows it) and installs the
// exit handler that removes it unless the run succeeds. Adds the identities
// of the temporary file and of an existing output file to excluded.
// Called again, it adds another output (the next part of a set), which the
// stream then writes to.
void create_output(const std::string &path, std::vector<FileId> &excluded);
// Every output path must be absent or a regular file (a link is refused).
void check_output_path();
// The writer's stream over the current temporary file.
orbawr_ostream *output_stream();
// Does the commit's work but the rename for the current output, closing its
// file; returns its size.
uint64_t finish_output();
// Flushes each temporary file to disk, gives it the replaced archive's
// permissions (and, for root, its owner and group), names it if it has no
// name yet and closes it; then renames them over their output paths in the
// order they were created. A failed rename ends the run with the earlier
// outputs replaced and the later ones as they were.
void commit_output();
// Test builds of the program: always use the named temporary file.
void use_named_temporary_for_testing();

}  // namespace orba_cli
