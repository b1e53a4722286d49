// Start-up: hooks, self-check, command line, then the command itself.
#include "tester.h"

int tester_main(int argc, char **argv) {
    orba_log = tester_log;
    orba_assertion_failed = tester_assertion_failed;
    normalization_self_check();
    if (argc < 2) fatal("FATAL: i don't know what to do.\n");
    Settings s;
    parse_command_line(argc, argv, s);
    return run_command(s);
}
