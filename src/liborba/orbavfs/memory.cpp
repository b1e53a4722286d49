// Memory helpers and the assertion path of the reader.
#include "vfs_internal.h"

#include <cstdlib>
#include <cstring>

[[noreturn]] void orba_assert_fail(const char *file, int line, const char *func,
                                   const char *cond) {
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (orba_assertion_failed)
        orba_assertion_failed("%s:%d: Assertion in `%s` failed: %s\n", base, line, func, cond);
    std::abort();
}

void *xalloc(orba_memman *mm, uint32_t size) {
    ORBA_ASSERT(size > 0 && size <= 0x7ffffff0u);
    return mm ? mm->alloc(mm, size) : std::malloc(size);
}

void *xcalloc(orba_memman *mm, uint32_t size) {
    void *p = xalloc(mm, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void xfree(orba_memman *mm, void *p) {
    if (!p) return;
    if (mm)
        mm->free(mm, p);
    else
        std::free(p);
}
