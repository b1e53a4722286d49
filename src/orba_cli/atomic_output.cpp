// SPDX-License-Identifier: BSD-2-Clause
// The atomic archive output. The archive is written to a temporary file in
// the output's folder and renamed over the output path only when it is
// complete and on disk, so a failed run leaves whatever was at the output
// path untouched.
//
// Where the file system allows it the temporary file has no name
// (O_TMPFILE): a run killed by SIGKILL leaves nothing behind. It gets a
// name only at the end, just before the rename. Elsewhere a named
// temporary file (".name.XXXXXX") is made at the start. Either way the exit
// handler, and a handler for the signals that end a run, remove a named
// temporary file; they never touch the output path itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "atomic_output.h"
#include "cli.h"
#include "prng.h"

namespace orba_cli {

namespace {

// One archive being written: a run writes one, or the parts of a set.
struct Output {
    std::string target;        // the path the archive ends up at
    std::string temp_prefix;   // folder of the output, "." and its base name
    FILE *file = nullptr;      // the open temporary file, until it is finished
    orbawr_ostream *strm = nullptr;
    bool unnamed = false;      // the temporary file was made with O_TMPFILE
    // The temporary file's name while it has one, also for the signal
    // handler, which may only call async-signal-safe functions.
    char temp_path[PATH_MAX + 1] = {};
    volatile sig_atomic_t temp_set = 0;
};

// Elements never move; one is added only with every signal blocked, so the
// signal handler sees the outputs counted in g_count whole.
std::deque<Output> g_outputs;
volatile sig_atomic_t g_count = 0;
Output *g_cur = nullptr;      // the one output_stream writes to
bool g_success = false;
bool g_force_named = false;   // test builds: always the named temporary file
bool g_handlers = false;

void exit_handler() {
    for (Output &o : g_outputs) {
        if (o.strm != nullptr) {
            orbawr_free_file_stream(o.strm);
            o.strm = nullptr;
        }
        if (g_success) continue;
        if (o.file != nullptr) {
            std::fclose(o.file);
            o.file = nullptr;
        }
        if (o.temp_set) {
            unlink(o.temp_path);
            o.temp_set = 0;
        }
    }
}

void signal_handler(int sig) {
    for (sig_atomic_t i = 0; i < g_count; i++)
        if (g_outputs[size_t(i)].temp_set) unlink(g_outputs[size_t(i)].temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    std::atexit(exit_handler);
    struct sigaction sa{};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    // A signal ignored at start (nohup, a caller's choice) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// The directory part of a path, with its "/", or "" for none.
std::string dir_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permissions a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Runs make(path) for a temporary name in o.temp_path, with every signal
// blocked until the name is noted, so that no signal leaves it behind.
// make returns a descriptor, or -1 with errno EEXIST to try another name.
template <typename Make>
int make_named(Output &o, Make make) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int result = -1;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint8_t r[4];
        prng_fill(r, sizeof r);
        std::snprintf(o.temp_path, sizeof o.temp_path, "%s.%02x%02x%02x%02x", o.temp_prefix.c_str(),
                      r[0], r[1], r[2], r[3]);
        result = make(o.temp_path);
        if (result >= 0 || errno != EEXIST) break;
    }
    if (result >= 0) o.temp_set = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// An unnamed file in dir that can be given a name later through
// /proc/self/fd; -1 when the system cannot do both.
int open_unnamed(const std::string &dir) {
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (access(proc, F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the unnamed temporary file a name beside the output.
void name_unnamed(Output &o, int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const int rc = make_named(o, [&](const char *path) {
        return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
    });
    if (rc != 0) fatal("FATAL: cannot create output file\n");
}

// The replaced archive's permissions, and its owner and group when running
// as root (who could otherwise hand another user's archive to root); a new
// archive gets the usual permissions of a new file.
bool take_over_attributes(const Output &o, int fd) {
    struct stat st{};
    if (lstat(o.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fchmod(fd, new_file_mode()) == 0;
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    return fchmod(fd, st.st_mode & 07777) == 0;
}

void check_path(const Output &o) {
    struct stat st{};
    if (lstat(o.target.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fatal("FATAL: cannot stat output file\n");
    }
    if (!S_ISREG(st.st_mode)) fatal("FATAL: output file is not a regular file\n");
}

// Everything of the commit but the rename: on disk, attributes, a name.
void finish(Output &o) {
    if (o.file == nullptr) return;
    const int fd = fileno(o.file);
    if (std::fflush(o.file) != 0 || fsync(fd) != 0) fatal("FATAL: cannot flush output file\n");
    check_path(o);
    if (!take_over_attributes(o, fd)) fatal("FATAL: cannot create output file\n");
    if (o.unnamed) name_unnamed(o, fd);
    if (o.strm != nullptr) {
        orbawr_free_file_stream(o.strm);
        o.strm = nullptr;
    }
    FILE *f = o.file;
    o.file = nullptr;
    if (std::fclose(f) != 0) fatal("FATAL: cannot close output file\n");
}

}  // namespace

void use_named_temporary_for_testing() { g_force_named = true; }

void create_output(const std::string &path, std::vector<FileId> &excluded) {
    {
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
        g_outputs.emplace_back();
        g_count = sig_atomic_t(g_outputs.size());
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    Output &o = g_outputs.back();
    g_cur = &o;
    o.target = path;
    struct stat st{};
    // A link is refused, not followed: one planted in a shared folder would
    // otherwise redirect where the archive (and root) writes.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fatal("FATAL: cannot create output file\n");
        if (!S_ISREG(st.st_mode)) fatal("FATAL: output file is not a regular file\n");
        // A file the user may not write stays protected, as if it were
        // opened for writing.
        if (access(path.c_str(), W_OK) != 0) fatal("FATAL: cannot create output file\n");
        excluded.push_back(FileId{st.st_dev, st.st_ino});
    }
    if (path.back() == '/') fatal("FATAL: cannot create output file\n");

    const std::string dir = dir_part(path);
    // Leading "." keeps a named one out of any scan; the base name (cut to
    // stay within the length of a file name) tells a stray one's origin.
    o.temp_prefix = dir + "." + path.substr(dir.size()).substr(0, 200);
    if (o.temp_prefix.size() + 10 > PATH_MAX) fatal("FATAL: cannot create output file\n");

    if (!g_handlers) install_handlers();
    g_handlers = true;
    int fd = g_force_named ? -1 : open_unnamed(dir);
    o.unnamed = fd >= 0;
    if (!o.unnamed) {
        fd = make_named(o, [](const char *p) { return open(p, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    }
    if (fd < 0) fatal("FATAL: cannot create output file\n");

    o.file = fdopen(fd, "w+b");
    if (o.file == nullptr) {
        close(fd);
        fatal("FATAL: cannot create output file\n");
    }
    if (fstat(fd, &st) == 0) excluded.push_back(FileId{st.st_dev, st.st_ino});
}

void check_output_path() {
    for (const Output &o : g_outputs) check_path(o);
}

orbawr_ostream *output_stream() {
    if (g_cur->strm == nullptr) {
        g_cur->strm = orbawr_new_file_stream(g_cur->file);
        if (g_cur->strm == nullptr) fatal("FATAL: out of memory\n");
    }
    return g_cur->strm;
}

uint64_t finish_output() {
    const int fd = fileno(g_cur->file);
    struct stat st{};
    if (std::fflush(g_cur->file) != 0 || fstat(fd, &st) != 0) fatal("FATAL: cannot flush output file\n");
    finish(*g_cur);
    return uint64_t(st.st_size);
}

void commit_output() {
    for (Output &o : g_outputs) finish(o);
    for (Output &o : g_outputs) {
        if (rename(o.temp_path, o.target.c_str()) != 0) fatal("FATAL: cannot create output file\n");
        o.temp_set = 0;
    }
    g_success = true;

    // Make the renames themselves durable (best effort).
    for (const Output &o : g_outputs) {
        const std::string dir = dir_part(o.target);
        const int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        if (g_outputs.size() > 1) break;  // a set's parts share one folder
    }
}

}  // namespace orba_cli
