// SPDX-License-Identifier: BSD-2-Clause
// arcmake with a system random source that always fails, so that the tests
// reach the weak-seed paths without any user-facing setting.
#include <cstddef>

#include "arcmake.h"
#include "prng.h"

namespace {
bool failing_source(void *, size_t) { return false; }
}  // namespace

int main(int argc, char **argv) {
    prng_set_system_source_for_testing(failing_source);
    return arcmake_main(argc, argv);
}
