// SPDX-License-Identifier: BSD-2-Clause
// The writer's run-time version query.
#include "orba/orbawrite.h"

uint32_t orbawr_version_number(void) { return ORBA_VERSION_NUMBER; }
const char *orbawr_version_string(void) { return ORBA_VERSION_STRING; }
