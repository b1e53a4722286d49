// SPDX-License-Identifier: BSD-2-Clause
// Reading the small files the programs take keys from.
#pragma once

#include <cstddef>
#include <string>

namespace orba_cli {

enum class SmallFileRead { Loaded, Missing, Unreadable };
// Up to max bytes of a regular file into out. Missing: the path does not
// exist (ENOENT); Unreadable: it is not a regular file (a FIFO is never
// waited on) or cannot be opened or read.
SmallFileRead read_small_file(const char *path, size_t max, std::string &out);

// Overwrites the text with zeros, then empties it: key material does not stay
// behind in freed memory.
void wipe(std::string &text);

}  // namespace orba_cli
