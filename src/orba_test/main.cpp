// SPDX-License-Identifier: BSD-2-Clause
#include "tester.h"

// Hands the arguments to tester_main() and returns its exit status.
int main(int argc, char **argv) { return tester_main(argc, argv); }
