// The millisecond clock and the number formatter of the listing and timing
// lines.
#include <ctime>

#include "tester.h"

uint64_t ms_clock() {
    static bool have_base = false;
    static time_t base = 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (!have_base) {
        base = ts.tv_sec;
        have_base = true;
    }
    return static_cast<uint64_t>(ts.tv_sec - base + 1) * 1000 +
           static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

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
