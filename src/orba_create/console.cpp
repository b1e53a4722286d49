// Console side of the program: the writer library's log and assertion
// callbacks, the FATAL exit, the program's own checks and the clock.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "arcmake.h"

namespace arcmake {

bool stdout_is_tty = false;

void fatal(const char *fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void arcmake_log(int level, const char *fmt, ...) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = stdout;
    const char *prefix;
    switch (level) {
        case 0: prefix = "NOTE: "; break;
        case 1: prefix = "WARNING: "; break;
        case 2: prefix = "ERROR: "; break;
        case 3: prefix = "DEBUG: "; out = stderr; break;
        default: prefix = "WUTAFUCK: "; break;
    }
    std::fputs(prefix, out);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt, ap);
    va_end(ap);
    std::fputc('\n', out);
}

void arcmake_assertion_failed(const char *fmt, ...) {
    std::fflush(stderr);
    std::fflush(stdout);
    std::fputs("\nASSERTION FAILED!\n", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::exit(1);
}

void assert_fail(const char *file, int line, const char *func, const char *cond) {
    std::fflush(stdout);
    std::fflush(stderr);
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::fprintf(stderr, "%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
    std::exit(1);
}

uint64_t ms_clock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace arcmake
