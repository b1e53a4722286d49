// SPDX-License-Identifier: BSD-2-Clause
// arcmake that always writes its archive through a named temporary file,
// the way it does where the file system has no unnamed temporary files.
#include "arcmake.h"
#include "atomic_output.h"

int main(int argc, char **argv) {
    orba_cli::use_named_temporary_for_testing();
    return arcmake_main(argc, argv);
}
