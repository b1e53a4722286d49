// SPDX-License-Identifier: BSD-2-Clause
// The "--version" answer both programs give.
#include <cstdio>
#include <cstdlib>

#include "cli.h"

namespace orba_cli {

void print_version(const char *program, const char *version) {
    std::printf("%s %s\n", program, version);
    const bool ok = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    std::exit(ok ? 0 : 1);
}

}  // namespace orba_cli
