// SPDX-License-Identifier: BSD-2-Clause
// Memory of the reader: every block goes through the caller's manager, or
// the process heap when none was given.
#include "vfs_internal.h"

#include <cstdlib>
#include <cstring>

void *orba::xalloc(orba_memman *mm, uint32_t size) {
    ORBA_ASSERT(size > 0 && size <= ORBA_MAX_ALLOC_SIZE);
    return mm ? mm->alloc(mm, size) : std::malloc(size);
}

void *orba::xcalloc(orba_memman *mm, uint32_t size) {
    void *p = xalloc(mm, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void orba::xfree(orba_memman *mm, void *p) {
    if (!p) return;
    if (mm)
        mm->free(mm, p);
    else
        std::free(p);
}
