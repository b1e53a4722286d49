// SPDX-License-Identifier: BSD-2-Clause
#include "arcmake.h"

// Passes the arguments on; arcmake_main's result becomes the exit status.
int main(int argc, char **argv) { return arcmake_main(argc, argv); }
