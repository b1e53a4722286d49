// SPDX-License-Identifier: BSD-2-Clause
// The -j option's value and its default, the same for both programs.
#include <sched.h>

#include "cli.h"

namespace orba_cli {

int parse_thread_count(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > kMaxThreads) return 0;
    }
    return n;
}

int default_thread_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > kMaxDefaultThreads ? kMaxDefaultThreads : n;
}

}  // namespace orba_cli
