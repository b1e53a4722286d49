// SPDX-License-Identifier: BSD-2-Clause
// arcmake with the fast clock of arcmake_fastclock (every progress line is
// printed, so runs can be compared line for line) and a trap in its reads:
// a file of exactly kTrapSize bytes reads normally up to kTrapAt and then
// fails as a failing disk would; with ARCMAKE_TEST_STALL set the read
// blocks there instead, after creating the file "stalled" in the working
// directory, so that a test can signal a run part-way through packing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "arcmake.h"
#include "cli.h"

namespace {

constexpr off_t kTrapSize = 1234567;
constexpr long kTrapAt = 3 * 65536 + 100;

FILE *g_failed = nullptr;  // the stream whose read failed

uint64_t fast_clock() {
    static uint64_t now = 1000;
    return now += 500;
}

template <typename Fn>
Fn next_symbol(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" size_t fread(void *buf, size_t size, size_t count, FILE *f) {
    using Fread = size_t (*)(void *, size_t, size_t, FILE *);
    static const Fread real = next_symbol<Fread>("fread");
    struct stat st{};
    if (size == 1 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kTrapSize) {
        const long at = std::ftell(f);
        if (at >= kTrapAt) {
            if (std::getenv("ARCMAKE_TEST_STALL") != nullptr) {
                close(open("stalled", O_WRONLY | O_CREAT, 0644));
                for (;;) pause();
            }
            g_failed = f;
            errno = EIO;
            return 0;
        }
        if (count > size_t(kTrapAt - at)) count = size_t(kTrapAt - at);
    }
    return real(buf, size, count, f);
}

extern "C" int ferror(FILE *f) {
    using Ferror = int (*)(FILE *);
    static const Ferror real = next_symbol<Ferror>("ferror");
    return f == g_failed ? 1 : real(f);
}

int main(int argc, char **argv) {
    orba_cli::set_clock_for_testing(fast_clock);
    return arcmake_main(argc, argv);
}
