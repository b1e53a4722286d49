// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the arcmount tests: archives in scratch files, the request
// handlers over them, and real mounts of the built program that are always
// unmounted again.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "arcmount.h"
#include "run_program.h"
#include "test_support.h"

using namespace arcmount;

namespace mountfx {

namespace fs = std::filesystem;
using orbatest::Bytes;

inline std::string bin(const char *name) { return orbatest::program_path(name); }

inline Bytes read_bytes(const fs::path &p) {
    const std::string s = orbatest::read_file(p);
    return Bytes(s.begin(), s.end());
}

// Starts a program with its output in the files out and err; its pid.
// data_limit: when not 0, the program's RLIMIT_DATA (heap and private
// mappings), as "ulimit -d" sets it.
// cwd: when not empty, the program's working folder.
inline pid_t spawn(const std::vector<std::string> &args, const fs::path &out, const fs::path &err,
                   rlim_t data_limit = 0, const fs::path &cwd = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        orbatest::default_ending_signals();
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (data_limit) {
            const struct rlimit rl = {data_limit, data_limit};
            setrlimit(RLIMIT_DATA, &rl);
        }
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether this build runs under a sanitizer, whose shadow memory no data
// limit leaves room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

inline int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// The source tree of the mount tests: nested directories, empty and
// one-chunk files, files of several chunks, many small ones, distinct times.
struct SourceFile {
    std::string path;
    Bytes data;
    int64_t mtime;
};
inline std::vector<SourceFile> source_files() {
    std::vector<SourceFile> f = {
        {"readme.txt", orbatest::text_bytes(1000, 1), 0},
        {"docs/Guide.md", orbatest::text_bytes(150000, 2), 0},
        {"docs/deep/a/b/c.bin", orbatest::random_bytes(300000, 3), 0},
        {"bin/empty", {}, 0},
        {"bin/noise.dat", orbatest::random_bytes(65536, 4), 0},
        {"data/big.txt", orbatest::text_bytes(700000, 5), 0},
    };
    for (int i = 0; i < 24; i++)
        f.push_back({"many/f" + std::to_string(i), orbatest::text_bytes(size_t(100 + i * 3001), uint64_t(10 + i)), 0});
    for (size_t i = 0; i < f.size(); i++) f[i].mtime = 1600000000 + int64_t(i) * 86400;
    return f;
}

inline void write_source_tree(const fs::path &root, const std::vector<SourceFile> &files) {
    for (const SourceFile &f : files) {
        orbatest::write_file(root / f.path, f.data);
        const timeval tv[2] = {{f.mtime, 0}, {f.mtime, 0}};
        utimes((root / f.path).c_str(), tv);
    }
}

// The options of the mount on path ("ro,nosuid,..."), from the mount
// table; empty when nothing is mounted there.
inline std::string mount_options(const fs::path &path) {
    std::ifstream mi("/proc/self/mountinfo");
    std::string line;
    const std::string want = " " + fs::absolute(path).lexically_normal().string() + " ";
    std::string found;
    while (std::getline(mi, line)) {
        // fields: id parent major:minor root mountpoint options ...
        size_t at = 0;
        for (int i = 0; i < 4 && at != std::string::npos; i++) at = line.find(' ', at + 1);
        if (at != std::string::npos && line.compare(at, want.size(), want) == 0) {
            const size_t from = at + want.size();
            found = line.substr(from, line.find(' ', from) - from);
        }
    }
    return found;
}

// Whether path is a mount point now.
inline bool is_mounted(const fs::path &path) { return !mount_options(path).empty(); }

// Waits up to seconds for the process to end; its exit status, or -1 when
// it still runs.
inline int wait_for_exit(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return exit_status(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

// Waits up to seconds for the mount on path to come (or to go).
inline bool wait_for_mount(const fs::path &path, bool mounted, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (is_mounted(path) != mounted) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Why the mount tests cannot run here, or empty when they can.
inline std::string mount_unavailable() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
    if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0)
        return "fusermount3 is missing";
    return {};
}

// arcmount -f running on a mount point, unmounted (and waited for) at the
// end whatever happened in between.
class Mount {
public:
    Mount(const fs::path &archive, const fs::path &mp, std::vector<std::string> options = {},
          rlim_t data_limit = 0)
        : Mount(std::vector<fs::path>{archive}, mp, std::move(options), data_limit) {}
    // A stack of layers, bottom first.
    Mount(const std::vector<fs::path> &layers, const fs::path &mp, std::vector<std::string> options = {},
          rlim_t data_limit = 0)
        : mp_(mp), dir_(mp.parent_path()) {
        if (!fs::exists(mp)) fs::create_directories(mp);
        std::vector<std::string> args = {bin("arcmount"), "-f"};
        args.insert(args.end(), options.begin(), options.end());
        for (const fs::path &l : layers) args.push_back(l.string());
        args.push_back(mp.string());
        out_ = dir_ / (mp.filename().string() + ".out");
        err_ = dir_ / (mp.filename().string() + ".err");
        pid_ = spawn(args, out_, err_, data_limit);
        // Until the mount appears or the program ends (a refused archive).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!is_mounted(mp_) && std::chrono::steady_clock::now() < give_up) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = exit_status(st);
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Mount() { unmount(); }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    bool mounted() const { return pid_ > 0 && is_mounted(mp_); }
    // Unmounts and waits for the program; its exit status.
    int unmount() {
        if (pid_ > 0) {
            if (is_mounted(mp_)) {
                const std::string cmd = "fusermount3 -u '" + mp_.string() + "' 2>/dev/null";
                if (std::system(cmd.c_str()) != 0) {
                    const std::string lazy = "fusermount3 -u -z '" + mp_.string() + "' 2>/dev/null";
                    if (std::system(lazy.c_str()) != 0) kill(pid_, SIGTERM);
                }
            } else {
                kill(pid_, SIGTERM);
            }
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = exit_status(st);
            pid_ = -1;
        }
        return status_;
    }
    std::string out() const { return orbatest::read_file(out_); }
    std::string err() const { return orbatest::read_file(err_); }
    const fs::path &path() const { return mp_; }

private:
    fs::path mp_, dir_, out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace mountfx
