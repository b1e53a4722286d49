// SPDX-License-Identifier: BSD-2-Clause
// The libraries' report of a failed internal check.
#include "assert_report.h"

#include <cstdlib>

// Scans the path for its last slash or backslash, so "a/b.cpp" reports as "b.cpp"; file must be
// non-null even without a hook.
void orba_report_assertion(void (*hook)(const char *fmt, ...), const char *file, int line,
                           const char *func, const char *cond) {
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (hook) hook("%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
    std::abort();
}
