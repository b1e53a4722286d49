// SPDX-License-Identifier: BSD-2-Clause
// Console output shared by both programs.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli.h"

namespace orba_cli {

// Writes the programs' messages and supplies their millisecond clock. The printers flush stdout
// before they write to stderr, so that output already produced comes out ahead of the message when
// both streams share a destination. fatal is the common error exit, also taken by check_stdout; a
// file-level flag redirects log lines, and another file-level pointer can replace the clock.
void fatal(const char *fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void check_stdout() {
    // The stream's error flag stays set after a failed write, so ferror catches an earlier failure
    // even when this flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) fatal("FATAL: cannot write to standard output\n");
}

namespace {
bool g_log_to_stderr = false;
}  // namespace

void set_log_to_stderr(bool on) { g_log_to_stderr = on; }

void print_log_line(int level, const char *fmt, va_list ap) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = g_log_to_stderr ? stderr : stdout;
    const char *prefix;
    switch (level) {
        case 0: prefix = "NOTE: "; break;
        case 1: prefix = "WARNING: "; break;
        case 2: prefix = "ERROR: "; break;
        // DEBUG goes to stderr whatever g_log_to_stderr says.
        case 3: prefix = "DEBUG: "; out = stderr; break;
        default: prefix = "WUTAFUCK: "; break;
    }
    std::fputs(prefix, out);
    std::vfprintf(out, fmt, ap);
    std::fputc('\n', out);
}

void library_assertion_failed(const char *fmt, va_list ap) {
    std::fflush(stderr);
    std::fflush(stdout);
    std::fputs("\nASSERTION FAILED!\n", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::exit(1);
}

void print_assertion(const char *file, int line, const char *func, const char *cond) {
    std::fflush(stdout);
    std::fflush(stderr);
    const char *base = file;
    // Keeps what follows the last separator of either kind: "src/a/b.cpp" gives "b.cpp", and a
    // path without one is printed whole.
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::fprintf(stderr, "%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
}

namespace {
uint64_t (*g_test_clock)() = nullptr;
}  // namespace

void set_clock_for_testing(uint64_t (*clock)()) { g_test_clock = clock; }

uint64_t ms_clock() {
    if (g_test_clock != nullptr) return g_test_clock();
    static bool have_base = false;
    static time_t base = 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (!have_base) {
        base = ts.tv_sec;
        have_base = true;
    }
    // With a base of 500 s, a reading of 502.007 s gives (502 - 500 + 1) * 1000 + 7 = 3007; the
    // added 1 keeps the first second's readings at 1000 or more.
    return static_cast<uint64_t>(ts.tv_sec - base + 1) * 1000 +
           static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace orba_cli
