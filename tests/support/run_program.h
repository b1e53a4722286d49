// SPDX-License-Identifier: BSD-2-Clause
// Runs a built program of ORBA_BIN as the program tests, benchmarks and
// scripts see it: in a given directory, TZ=UTC, standard output and error
// captured through pipes (so that a file-size limit does not cut them) or
// one pseudo-terminal, optionally as an unprivileged user or under a
// file-size limit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orbatest {

struct RunResult {
    std::string out, err;  // on a terminal both streams arrive in out
    int status = -1;       // exit status, or 128 + signal
};

struct RunOptions {
    bool as_nobody = false;    // drop root privileges (uid/gid 65534), running a copy of
                               // the program that user can reach
    long fsize_limit = -1;     // RLIMIT_FSIZE in bytes
    bool ignore_xfsz = false;  // start with SIGXFSZ ignored instead of its default action
    // Standard input, output and error on one pseudo-terminal, with output
    // post-processing off so the bytes are exactly what the program wrote;
    // otherwise standard input is /dev/null.
    bool terminal = false;
    // Set: standard output is this file (opened for writing, e.g. /dev/full)
    // instead of the captured pipe.
    const char *stdout_path = nullptr;
    // Environment variables set (NAME, value) in the child only.
    std::vector<std::pair<std::string, std::string>> env = {};
};

// ORBA_BIN/prog (bin/prog when ORBA_BIN is unset); an absolute path as it is.
std::string program_path(const std::string &prog);

// Runs ORBA_BIN/prog with args in cwd and waits for it.
RunResult run_program(const std::string &prog, const std::vector<std::string> &args,
                      const std::filesystem::path &cwd, const RunOptions &opt = {});

}  // namespace orbatest
