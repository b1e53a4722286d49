// SPDX-License-Identifier: BSD-2-Clause
// The reader's run-time version query.
#include "orba/orbavfs.h"

uint32_t orba_version_number(void) { return ORBA_VERSION_NUMBER; }
const char *orba_version_string(void) { return ORBA_VERSION_STRING; }
