// The number formatter and the time fields of the listing and timing lines.
#include "tester.h"

const char *format_number(uint32_t n) {
    static char buf[128];
    char *p = buf + sizeof buf - 1;
    *p = '\0';
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) *--p = ',';
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
        digits++;
    } while (n != 0);
    return p;
}

Elapsed split_elapsed(uint64_t ms) {
    return Elapsed{ms / 60000, ms / 1000, ms % 1000};
}
