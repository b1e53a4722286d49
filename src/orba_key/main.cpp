// SPDX-License-Identifier: BSD-2-Clause
#include "arckey.h"

// Kept to one call, so that tests can run arckey_main directly.
int main(int argc, char **argv) { return arckey_main(argc, argv); }
