// SPDX-License-Identifier: BSD-2-Clause
// The writer library's process-wide hooks; unset until the host sets them.
#include "orba/orbawrite.h"

extern "C" {
void (*orbawr_logf)(int level, const char *fmt, ...) = nullptr;
void (*orbawr_assertion_failed)(const char *fmt, ...) = nullptr;
}
