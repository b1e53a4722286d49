// SPDX-License-Identifier: BSD-2-Clause
#include "arcmerge.h"

// Hands the arguments to arcmerge_main and returns its result as exit status.
int main(int argc, char **argv) { return arcmerge_main(argc, argv); }
