// Display formatting: the number formatter and the elapsed-time fields of
// the listing and timing lines.
#include <cstdio>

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

void print_elapsed(const char *head, uint64_t ms, const char *tail) {
    const Elapsed e = split_elapsed(ms);
    std::printf("%s%llu min, %llu.%03llu sec%s", head, e.min, e.sec, e.msec, tail);
}
