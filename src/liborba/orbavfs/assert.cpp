// SPDX-License-Identifier: BSD-2-Clause
// The reader's assertion: one line through the hook, then the process stops.
#include "assert_report.h"
#include "vfs_internal.h"

void orba_assert_fail(const char *file, int line, const char *func, const char *cond) {
    orba_report_assertion(orba_assertion_failed, file, line, func, cond);
}
