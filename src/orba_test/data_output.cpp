// SPDX-License-Identifier: BSD-2-Clause
// Standard output as a data stream (-O, --json): the real standard output
// carries the data alone, and every line the program prints goes to
// standard error instead, its text unchanged.
#include <unistd.h>

#include <cstdio>

#include "tester.h"

namespace tester {

void take_stdout_for_data(Settings &s) {
    if (!s.to_stdout && !s.json) return;
    std::fflush(stdout);
    const int data_fd = dup(STDOUT_FILENO);
    if (data_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        fatal("FATAL: cannot write to standard output\n");
    s.data_out = fdopen(data_fd, "wb");
    if (s.data_out == nullptr) fatal("FATAL: cannot write to standard output\n");
}

void check_data_out(const Settings &s) {
    if (s.data_out == nullptr) return;
    if (std::fflush(s.data_out) != 0 || std::ferror(s.data_out) != 0)
        fatal("FATAL: cannot write to standard output\n");
}

}  // namespace tester
