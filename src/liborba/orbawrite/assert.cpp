// The writer's assertion: one line through the hook, then the process stops.
#include <cstdlib>

#include "wr_internal.h"

void orbawr_assert_fail(const char *file, int line, const char *func, const char *cond) {
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (orbawr_assertion_failed)
        orbawr_assertion_failed("%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
    std::abort();
}
