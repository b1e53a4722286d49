// Console side of the program: the reader library's log, assertion and
// chunk-trace callbacks, the FATAL exit and the program's own assertions.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tester.h"

int quiet_level = 0;
bool debug_buffering = false;

void fatal(const char *fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void tester_log(int level, const char *fmt, ...) {
    if (quiet_level != 0 && (level == 0 || level == 3)) return;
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

void tester_assertion_failed(const char *fmt, ...) {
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

namespace {
void trace_chunk(const char *what, orba_handle wad, orba_uint bidx, orba_fidx fidx,
                 orba_fd fd, orba_uint cidx) {
    const char *name = orba_get_file_name(wad, fidx);
    std::fprintf(stderr, "%s CHUNK: fd=%d; fidx=%d; bidx=%d; cidx=%d (%s)\n", what,
                 static_cast<int>(fd), static_cast<int>(fidx), static_cast<int>(bidx),
                 static_cast<int>(cidx), name ? name : "");
}
}  // namespace

void trace_read_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                      orba_uint cidx) {
    trace_chunk("READ", wad, bidx, fidx, fd, cidx);
}

void trace_flush_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                       orba_uint cidx) {
    trace_chunk("FLUSH", wad, bidx, fidx, fd, cidx);
}

void tester_assert_fail(const char *file, int line, const char *func, const char *cond) {
    std::fflush(stdout);
    std::fflush(stderr);
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::fprintf(stderr, "%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
    std::abort();
}
