// SPDX-License-Identifier: BSD-2-Clause
// arckey with a system random source that always fails, so that the tests
// reach the weak-seed refusal of "new" without any user-facing setting.
#include <cstddef>

#include "arckey.h"
#include "prng.h"

namespace {
bool failing_source(void *, size_t) { return false; }
}  // namespace

int main(int argc, char **argv) {
    prng_set_system_source_for_testing(failing_source);
    return arckey_main(argc, argv);
}
