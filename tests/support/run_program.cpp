// SPDX-License-Identifier: BSD-2-Clause
#include "run_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace orbatest {

namespace {

// In the child: everything but the standard streams, then exec; never returns.
[[noreturn]] void start(const std::string &prog, std::vector<char *> &argv,
                        const std::filesystem::path &cwd, const RunOptions &opt) {
    // Failures in this child end with _exit, not exit, so the parent's atexit handlers, among them
    // the one that removes the copies made by copy_for_nobody, do not run here. Entering cwd comes
    // before the change of user, so only the starting user has to be able to reach it.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("TZ", "UTC", 1);
    for (const auto &[name, value] : opt.env) setenv(name.c_str(), value.c_str(), 1);
    default_ending_signals();
    // An ignored signal stays ignored across execv, so the default has to be set explicitly as
    // well, in case the test process itself was started with SIGXFSZ ignored.
    signal(SIGXFSZ, opt.ignore_xfsz ? SIG_IGN : SIG_DFL);
    // Zero is a valid limit, and a negative value leaves the inherited one. Soft and hard limit
    // are set alike, so an unprivileged program cannot raise it again.
    if (opt.fsize_limit >= 0) {
        const rlimit rl{static_cast<rlim_t>(opt.fsize_limit), static_cast<rlim_t>(opt.fsize_limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    // Groups and gid go first, because after setuid the process no longer has the right to change
    // them. If a step fails the child ends with 126 rather than run the program as root. Without
    // root at the start the option changes nothing.
    if (opt.as_nobody && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
    execv(prog.c_str(), argv.data());
    _exit(127);
}

// Folds both ways of ending into one number: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int wait_status(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// forkpty gives the child the terminal as descriptors 0, 1 and 2, so r.err stays empty and
// opt.stdout_path has no effect here. If the fork fails, the result keeps its status of -1.
RunResult run_on_terminal(const std::string &prog, std::vector<char *> &argv,
                          const std::filesystem::path &cwd, const RunOptions &opt) {
    RunResult r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        termios tio{};
        tcgetattr(0, &tio);
        // With OPOST on, the terminal would turn each "\n" into "\r\n". Switching it off before
        // exec covers the program's first byte too.
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(0, TCSANOW, &tio);
        start(prog, argv, cwd, opt);
    }
    if (pid < 0) return r;
    char buf[4096];
    // Output is drained before the wait, since a child blocked on a full terminal buffer would
    // never exit.
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        r.out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    r.status = wait_status(pid);
    return r;
}

RunResult run_on_pipes(const std::string &prog, std::vector<char *> &argv,
                       const std::filesystem::path &cwd, const RunOptions &opt) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        const int n = open("/dev/null", O_RDONLY);
        if (n < 0) _exit(127);
        dup2(n, 0);
        // Opened before start() changes directory, user and file-size limit: a relative path
        // counts from the caller's directory, and the file needs to be writable only for the
        // starting user. Without O_CREAT it must already exist.
        const int out = opt.stdout_path ? open(opt.stdout_path, O_WRONLY) : out_pipe[1];
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        start(prog, argv, cwd, opt);
    }
    // The parent has to give up its write ends, or its reads would never see end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *dest[2] = {&r.out, &r.err};
    int open_count = 2;
    // Both pipes are served together: reading one to its end first could deadlock with a child
    // that has filled the other.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; k++) {
            // Any event leads to a read, not just POLLIN, because a hang-up may be reported alone;
            // the read then returns 0 and the pipe is closed. poll skips entries whose fd is
            // negative.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                dest[k]->append(buf, static_cast<size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                open_count--;
            }
        }
    }
    r.status = wait_status(pid);
    return r;
}

// A copy of the program in a folder of its own that every user may enter,
// for runs as "nobody": the checkout (and so ORBA_BIN) may sit in a folder
// nobody cannot enter, such as root's home. The folder goes at exit.
std::string copy_for_nobody(const std::string &prog) {
    static std::string dir;
    static std::map<std::string, std::string> copies;
    // Each program is copied once per process. Failures below return the original path and are not
    // remembered, so a later call tries again.
    if (auto it = copies.find(prog); it != copies.end()) return it->second;
    if (dir.empty()) {
        char tmpl[] = "/tmp/orba-programs-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return prog;
        dir = tmpl;
        // mkdtemp creates the folder with mode 0700, which would keep the other user out.
        chmod(dir.c_str(), 0755);
        // dir was constructed before this registration, so at exit the handler runs before dir is
        // destroyed.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    const std::string copy = dir + "/" + std::filesystem::path(prog).filename().string();
    std::error_code ec;
    std::filesystem::copy_file(prog, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0) return prog;
    return copies[prog] = copy;
}

}  // namespace

std::string program_path(const std::string &prog) {
    if (!prog.empty() && prog[0] == '/') return prog;
    const char *bin = std::getenv("ORBA_BIN");
    return std::string(bin ? bin : "bin") + "/" + prog;
}

RunResult run_program(const std::string &prog_name, const std::vector<std::string> &args,
                      const std::filesystem::path &cwd, const RunOptions &opt) {
    // The same condition as in start(), so a copy is made exactly when the child will change user.
    const bool drops = opt.as_nobody && geteuid() == 0;
    const std::string prog = drops ? copy_for_nobody(program_path(prog_name)) : program_path(prog_name);
    // The pointers refer to the strings of prog and args, which outlive the fork; the closing null
    // is what execv needs to find the end.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(prog.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    return opt.terminal ? run_on_terminal(prog, argv, cwd, opt) : run_on_pipes(prog, argv, cwd, opt);
}

}  // namespace orbatest
