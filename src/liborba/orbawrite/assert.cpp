// SPDX-License-Identifier: BSD-2-Clause
// The writer's assertion: one line through the hook, then the process stops.
#include "assert_report.h"
#include "wr_internal.h"

void orbawr_assert_fail(const char *file, int line, const char *func, const char *cond) {
    orba_report_assertion(orbawr_assertion_failed, file, line, func, cond);
}
