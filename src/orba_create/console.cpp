// Console side of the program: the writer library's log and assertion
// callbacks and the program's own checks.
#include <cstdarg>
#include <cstdlib>

#include "arcmake.h"

namespace arcmake {

bool stdout_is_tty = false;

void arcmake_log(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    orba_cli::print_log_line(level, fmt, ap);
    va_end(ap);
}

void arcmake_assertion_failed(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    orba_cli::library_assertion_failed(fmt, ap);
}

// Exits instead of aborting, so the exit handler still removes a partial
// archive.
void assert_fail(const char *file, int line, const char *func, const char *cond) {
    orba_cli::print_assertion(file, line, func, cond);
    std::exit(1);
}

}  // namespace arcmake
