// SPDX-License-Identifier: BSD-2-Clause
// Memory of the writer: every block goes through the caller's manager, or
// the process heap when none was given.
#include <cstdlib>
#include <cstring>

#include "wr_internal.h"

void *orba::wr_alloc(orbawr_memman *mm, uint32_t size) {
    if (!mm) return std::malloc(size);
    return mm->alloc ? mm->alloc(mm, size) : nullptr;
}

void orba::wr_free(orbawr_memman *mm, void *ptr) {
    if (!ptr) return;
    if (!mm)
        std::free(ptr);
    else if (mm->free)
        mm->free(mm, ptr);
}

void *orba::zalloc(orbawr_memman *mm, uint32_t size) {
    ORBAWR_ASSERT(size > 0 && size <= ORBA_MAX_ALLOC_SIZE);
    void *p = wr_alloc(mm, size);
    if (p) std::memset(p, 0, size);
    return p;
}

char *orba::wr_strdup(orbawr_memman *mm, const char *text) {
    const size_t n = std::strlen(text) + 1;
    ORBAWR_ASSERT(n <= ORBA_MAX_ALLOC_SIZE);
    char *p = static_cast<char *>(zalloc(mm, uint32_t(n)));
    if (p) std::memcpy(p, text, n);
    return p;
}
