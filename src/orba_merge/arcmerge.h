// SPDX-License-Identifier: BSD-2-Clause
// arcmerge: writes a stack of archives (a base and the patches over it) as
// one archive, copying the visible members' chunk records as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive_options.h"

// Entry point of the program; main() only forwards to it.
int arcmerge_main(int argc, char **argv);

namespace arcmerge {

struct Settings : orba_cli::ArchiveOptions {
    std::optional<std::string> out;
    std::vector<std::string> layers;           // bottom first
    std::optional<int64_t> source_date_epoch;  // SOURCE_DATE_EPOCH, when set
};

extern const char kUsageText[];

// Parses argv[1..argc-1] into s and runs the checks after the loop (an
// output, at least one layer, no input as the output). Problems end the
// program with a FATAL line (no arguments: the usage text on stderr), -h
// prints the usage text and ends it with status 0.
void parse_command_line(int argc, char **argv, Settings &s);

}  // namespace arcmerge
