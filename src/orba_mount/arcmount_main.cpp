// SPDX-License-Identifier: BSD-2-Clause
// Start-up: hooks, command line, every layer opened and checked in full,
// the tree, then the mount. Everything that can refuse the archive does so
// before anything is mounted.
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "arcmount.h"
#include "public_key_file.h"

namespace arcmount {

namespace {

bool g_debug = false;
std::atomic<bool> g_syslog{false};

// While the archive opens: the library's lines as tester prints them;
// debug lines only with -d.
void open_log_hook(int level, const char *fmt, ...) {
    if (level == 3 && !g_debug) return;
    va_list ap;
    va_start(ap, fmt);
    orba_cli::print_log_line(level, fmt, ap);
    va_end(ap);
}

void warn_left_out(const char *name, const char *why) {
    std::fflush(stdout);
    std::printf("WARNING: member \"%s\" is not shown: %s\n", name, why);
}

void report_read_error(const char *member, uint64_t off, const char *why) {
    if (g_syslog.load(std::memory_order_relaxed))
        syslog(LOG_ERR, "cannot read \"%s\" at %llu: %s", member, (unsigned long long)off, why);
    else
        std::fprintf(stderr, "ERROR: cannot read \"%s\" at %llu: %s\n", member,
                     (unsigned long long)off, why);
}

}  // namespace

void log_to_syslog() {
    openlog("arcmount", LOG_PID, LOG_DAEMON);
    g_syslog = true;
}

}  // namespace arcmount

int arcmount_main(int argc, char **argv) {
    using namespace arcmount;
    orba_log = open_log_hook;
    orba_assertion_failed = orba_cli::assertion_hook;
    Settings s;
    parse_command_line(argc, argv, s);
    g_debug = s.debug;
    // Every layer opened and checked in full, each against the signer
    // policy, before anything is mounted.
    std::vector<std::unique_ptr<ArchiveFile>> files;
    std::vector<ArchiveFile *> layers;
    for (const std::string &path : s.layers) {
        files.push_back(std::make_unique<ArchiveFile>());
        if (!files.back()->open(path, s.open_flags, s.offset)) return 1;
        orba_cli::check_signer_policy(files.back()->handle(), path.c_str(), s.require_signature,
                                      s.signer ? s.signer->data() : nullptr);
        layers.push_back(files.back().get());
    }
    MountFs fs(layers, s, warn_left_out);
    if (fs.refused_layer() >= 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot stack \"%s\"!\n", s.layers[size_t(fs.refused_layer())].c_str());
        return 1;
    }
    if (!fs.built()) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: not enough memory for the tree of \"%s\"!\n", s.archive.c_str());
        return 1;
    }
    fs.log_read_error = report_read_error;
    std::fflush(stdout);
    orba_log = serving_log_hook;
    return run_fuse_session(fs, s);
}
