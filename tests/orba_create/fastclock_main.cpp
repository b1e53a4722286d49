// SPDX-License-Identifier: BSD-2-Clause
// arcmake with a clock that moves half a second at every reading, so that
// the progress tests see the slow-member display without a slow member.
#include <cstdint>

#include "arcmake.h"
#include "cli.h"

namespace {
uint64_t fast_clock() {
    static uint64_t now = 1000;
    return now += 500;
}
}  // namespace

int main(int argc, char **argv) {
    orba_cli::set_clock_for_testing(fast_clock);
    return arcmake_main(argc, argv);
}
