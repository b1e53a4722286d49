// SPDX-License-Identifier: BSD-2-Clause
#include "arcmount.h"

// Passes the arguments on and returns arcmount_main's result as exit status.
int main(int argc, char **argv) { return arcmount_main(argc, argv); }
