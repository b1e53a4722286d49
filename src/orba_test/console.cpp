// Console side of the program: the reader library's log, assertion and
// chunk-trace callbacks and the program's own assertions.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tester.h"

int quiet_level = 0;
bool debug_buffering = false;

void tester_log(int level, const char *fmt, ...) {
    // Any nonzero quiet_level drops levels 0 and 3; messages of the other levels are still
    // printed.
    if (quiet_level != 0 && (level == 0 || level == 3)) return;
    va_list ap;
    va_start(ap, fmt);
    orba_cli::print_log_line(level, fmt, ap);
    va_end(ap);
}

void tester_assertion_failed(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    orba_cli::library_assertion_failed(fmt, ap);
}

namespace {
void trace_chunk(const char *what, orba_handle wad, orba_uint bidx, orba_fidx fidx,
                 orba_fd fd, orba_uint cidx) {
    // The lookup may give nullptr, which "%s" must not receive, so an empty name is printed then.
    // The ids are cast to int to match "%d" in the variable arguments.
    const char *name = orba_get_file_name(wad, fidx);
    std::fprintf(stderr, "%s CHUNK: fd=%d; fidx=%d; bidx=%d; cidx=%d (%s)\n", what,
                 static_cast<int>(fd), static_cast<int>(fidx), static_cast<int>(bidx),
                 static_cast<int>(cidx), name ? name : "");
}
}  // namespace

// Takes bidx before fidx, while the printed line shows fidx first; keep the argument order when
// passing them on.
void trace_read_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                      orba_uint cidx) {
    trace_chunk("READ", wad, bidx, fidx, fd, cidx);
}

void trace_flush_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                       orba_uint cidx) {
    trace_chunk("FLUSH", wad, bidx, fidx, fd, cidx);
}

// Ends in abort, so code after a failed assertion never runs and exit handlers are skipped.
void tester_assert_fail(const char *file, int line, const char *func, const char *cond) {
    orba_cli::print_assertion(file, line, func, cond);
    std::abort();
}
