// The output file. The archive is written to a temporary file beside the
// output path and renamed over it only when it is complete and on disk, so a
// failed run leaves whatever was at the output path untouched. The exit
// handler (and a handler for the signals that end a run) removes the
// temporary file; it never touches the output path itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arcmake.h"

namespace arcmake {

namespace {

std::string g_target;         // the path the archive ends up at
FILE *g_file = nullptr;       // the open temporary file
orbawr_ostream *g_strm = nullptr;
bool g_success = false;
// The temporary file's name, also for the signal handler, which may only
// call async-signal-safe functions.
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_set = 0;

void exit_handler() {
    if (g_strm != nullptr) {
        orbawr_free_file_stream(g_strm);
        g_strm = nullptr;
    }
    if (g_success) return;
    if (g_file != nullptr) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    if (g_temp_set) {
        unlink(g_temp_path);
        g_temp_set = 0;
    }
}

void signal_handler(int sig) {
    if (g_temp_set) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    std::atexit(exit_handler);
    struct sigaction sa{};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    // A signal ignored at start (nohup, a caller's choice) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// The directory part of a path, with its "/", or "." for none.
std::string parent_dir(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The permissions a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void create_output(const std::string &path, std::vector<FileId> &excluded) {
    g_target = path;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the file the link names, as writing through the link would.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) g_target = resolved;
    }
    if (stat(g_target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fatal("FATAL: cannot create output file\n");
        if (!S_ISREG(st.st_mode)) fatal("FATAL: output file is not a regular file\n");
        // A file the user may not write stays protected, as if it were
        // opened for writing.
        if (access(g_target.c_str(), W_OK) != 0) fatal("FATAL: cannot create output file\n");
        excluded.push_back(FileId{st.st_dev, st.st_ino});
    }
    if (g_target.back() == '/') fatal("FATAL: cannot create output file\n");

    const size_t slash = g_target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : g_target.substr(0, slash + 1);
    const std::string base = g_target.substr(dir.size());
    // Leading "." keeps it out of any scan; the base name (cut to stay within
    // the length of a file name) tells a stray one's origin.
    const std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";
    if (temp.size() > PATH_MAX) fatal("FATAL: cannot create output file\n");

    install_handlers();
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);  // no signal between creating and noting the file
    const int fd = mkstemp(g_temp_path);
    if (fd >= 0) g_temp_set = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) fatal("FATAL: cannot create output file\n");

    g_file = fdopen(fd, "w+b");
    if (g_file == nullptr) {
        close(fd);
        fatal("FATAL: cannot create output file\n");
    }
    if (fstat(fd, &st) == 0) excluded.push_back(FileId{st.st_dev, st.st_ino});
}

void check_output_path() {
    struct stat st{};
    if (stat(g_target.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fatal("FATAL: cannot stat output file\n");
    }
    if (!S_ISREG(st.st_mode)) fatal("FATAL: output file is not a regular file\n");
}

orbawr_ostream *output_stream() {
    if (g_strm == nullptr) {
        g_strm = orbawr_new_file_stream(g_file);
        if (g_strm == nullptr) fatal("FATAL: out of memory\n");
    }
    return g_strm;
}

void commit_output() {
    const int fd = fileno(g_file);
    if (std::fflush(g_file) != 0 || fsync(fd) != 0) fatal("FATAL: cannot flush output file\n");
    if (fchmod(fd, new_file_mode()) != 0) fatal("FATAL: cannot create output file\n");
    if (g_strm != nullptr) {
        orbawr_free_file_stream(g_strm);
        g_strm = nullptr;
    }
    FILE *f = g_file;
    g_file = nullptr;
    if (std::fclose(f) != 0) fatal("FATAL: cannot close output file\n");
    if (rename(g_temp_path, g_target.c_str()) != 0) fatal("FATAL: cannot create output file\n");
    g_temp_set = 0;
    g_success = true;

    // Make the rename itself durable (best effort).
    const int dfd = open(parent_dir(g_target).c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

}  // namespace arcmake
