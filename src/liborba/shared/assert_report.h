// SPDX-License-Identifier: BSD-2-Clause
// The libraries' report of a failed internal check.
#ifndef ORBA_ASSERT_REPORT_H
#define ORBA_ASSERT_REPORT_H

// Hands "base:line: Assertion in `func` failed: cond\n" (file reduced to its
// base name) to hook when it is set, then aborts whatever the hook does.
[[noreturn]] void orba_report_assertion(void (*hook)(const char *fmt, ...), const char *file,
                                        int line, const char *func, const char *cond);

#endif
