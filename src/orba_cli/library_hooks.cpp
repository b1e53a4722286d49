// SPDX-License-Identifier: BSD-2-Clause
// The callbacks both programs install in the libraries' hooks, and the
// programs' own assertion reports.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cli.h"

namespace orba_cli {

// Adapts the libraries' printf-style hooks to functions that take a va_list, and gives the
// programs' own failed checks two endings. The log hooks pass their arguments to print_log_line,
// while both assert_fail functions print the same report and differ only in how they end the
// process.
void log_hook(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_log_line(level, fmt, ap);
    va_end(ap);
}

void quiet_log_hook(int level, const char *fmt, ...) {
    // Warnings, errors and unknown levels still get through.
    if (level == 0 || level == 3) return;
    va_list ap;
    va_start(ap, fmt);
    print_log_line(level, fmt, ap);
    va_end(ap);
}

void assertion_hook(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // This call exits the process, so no va_end follows.
    library_assertion_failed(fmt, ap);
}

void assert_fail_exit(const char *file, int line, const char *func, const char *cond) {
    print_assertion(file, line, func, cond);
    std::exit(1);
}

void assert_fail_abort(const char *file, int line, const char *func, const char *cond) {
    print_assertion(file, line, func, cond);
    std::abort();
}

void print_chunk_trace(const char *what, const char *name, int fd, int fidx, int bidx,
                       int cidx) {
    std::fprintf(stderr, "%s CHUNK: fd=%d; fidx=%d; bidx=%d; cidx=%d (%s)\n", what, fd, fidx,
                 bidx, cidx, name ? name : "");
}

}  // namespace orba_cli
