// SPDX-License-Identifier: BSD-2-Clause
// The archive file as the reader library's input stream.
#pragma once

#include "orba/orbavfs.h"

namespace tester {

// Opens path for reading without blocking on it; nullptr when it cannot be
// opened or is not a regular file (a FIFO, a device, a folder). The stream's
// position 0 is byte offset of the file (--offset).
orba_iostream *open_input_stream(const char *path, uint64_t offset = 0);
// Closes the file and frees the stream (nullptr is ignored).
void close_input_stream(orba_iostream *strm);

}  // namespace tester
