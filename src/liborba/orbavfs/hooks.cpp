// SPDX-License-Identifier: BSD-2-Clause
// The reader library's process-wide hooks; all unset until the host sets them.
#include "orba/orbavfs.h"

extern "C" {
void (*orba_log)(int level, const char *fmt, ...) = nullptr;
void (*orba_assertion_failed)(const char *fmt, ...) = nullptr;
void (*orba_debug_open_file)(orba_handle, orba_fidx, orba_fd) = nullptr;
void (*orba_debug_close_file)(orba_handle, orba_fidx, orba_fd) = nullptr;
void (*orba_debug_read_chunk)(orba_handle, orba_uint, orba_fidx, orba_fd, orba_uint) = nullptr;
void (*orba_debug_flush_chunk)(orba_handle, orba_uint, orba_fidx, orba_fd, orba_uint) = nullptr;
}
