// SPDX-License-Identifier: BSD-2-Clause
// Start-up: hooks, self-check, command line, then the command itself.
#include <unistd.h>

#include "tester.h"

// Installs the library hooks first, so that they are in place for the self-check, then lets the
// settings decide where output goes before the command runs.
int tester_main(int argc, char **argv) {
    using namespace tester;
    orba_cli::ignore_file_size_signal();
    orba_log = orba_cli::log_hook;
    orba_assertion_failed = orba_cli::assertion_hook;
    normalization_self_check();
    if (argc < 2) fatal("FATAL: i don't know what to do.\n");
    Settings s;
    parse_command_line(argc, argv, s);
    take_stdout_for_data(s);
    // Asked after the redirection above, which can change what standard output is.
    s.terminal = isatty(STDOUT_FILENO) == 1;
    if (s.quiet_level != 0) orba_log = orba_cli::quiet_log_hook;
    return run_command(s);
}
