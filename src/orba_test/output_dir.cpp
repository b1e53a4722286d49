// SPDX-License-Identifier: BSD-2-Clause
// Extraction targets. The destination directory is the user's choice and is
// reached like any path; below it every component is opened relative to its
// parent with O_NOFOLLOW, so a planted link cannot redirect a write. The
// member goes to a temporary file in its final folder first; the rename at
// the end replaces the name, never the file behind it.
#include "output_dir.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "orba/orbavfs.h"

namespace tester {

void create_path(const char *path) {
    std::string work;
    const char *p = path;
    if (*p == '/') {
        work.push_back('/');
        while (*p == '/') p++;
    }
    for (; *p; p++) {
        if (*p == '/') {
            if (!work.empty() && work.back() != '/') {
                mkdir(work.c_str(), 0777);
                work += '/';
            }
            continue;
        }
        work += *p;
    }
    if (!work.empty() && work.back() != '/') mkdir(work.c_str(), 0777);
}

namespace {

// The open target's temporary file, for a signal that ends the run: its
// folder and name are set and cleared with the signals below blocked, so the
// handler sees either none or a whole one.
volatile sig_atomic_t g_temp_dir = -1;
char g_temp_name[64];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temp_and_end(int sig) {
    if (g_temp_dir >= 0) unlinkat(g_temp_dir, g_temp_name, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Removes the temporary file before a signal ends the run; a signal the
// caller ignores (nohup) stays ignored.
void install_signal_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kEndingSignals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa{};
        sa.sa_handler = remove_temp_and_end;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked &) = delete;
    EndingSignalsBlocked &operator=(const EndingSignalsBlocked &) = delete;

private:
    sigset_t old_;
};

void note_temp(int dir, const std::string &name) {
    if (name.size() >= sizeof g_temp_name) return;
    std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
    g_temp_dir = dir;
}

void forget_temp() { g_temp_dir = -1; }

}  // namespace

OutputDir::OutputDir(std::string destdir, bool overwrite)
    : destdir_(std::move(destdir)), overwrite_(overwrite) {
    install_signal_cleanup();
}

OutputDir::~OutputDir() {
    abort();
    if (dir_fd_ >= 0 && dir_fd_ != base_fd_) close(dir_fd_);
    if (base_fd_ >= 0) close(base_fd_);
}

std::string OutputDir::output_path(const char *name) const {
    std::string path = destdir_;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

int OutputDir::open_base() {
    if (base_fd_ >= 0) return base_fd_;
    if (destdir_.empty()) {
        base_fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        create_path(destdir_.c_str());
        base_fd_ = open(destdir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return base_fd_;
}

namespace {

// Splits a member name at "/" as the reader does (orba_split_name, which
// skips empty components) into its folders, "." left out, and its leaf: the
// last component, or "" for a name that ends with "/" (a leaf "." stays, for
// the callers to refuse). A backslash is an ordinary character here. False
// for a ".." component.
bool split_name(const char *name, std::vector<std::string> &dirs, std::string &leaf) {
    const orba_uint count = orba_split_name(name, nullptr, nullptr, 0);
    std::vector<orba_uint> start(count), len(count);
    orba_split_name(name, start.data(), len.data(), count);
    std::vector<std::string> parts;
    for (orba_uint k = 0; k < count; k++) parts.emplace_back(name + start[k], len[k]);
    for (const std::string &c : parts)
        if (c == "..") return false;
    const size_t n = std::strlen(name);
    leaf.clear();
    if (n > 0 && name[n - 1] != '/') {
        leaf = parts.back();
        parts.pop_back();
    }
    for (std::string &c : parts)
        if (c != ".") dirs.push_back(std::move(c));
    return true;
}

// The directory comp below dir, made when missing; -1 when it cannot be
// made or is anything but a real directory.
int enter_dir(int dir, const char *comp) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, comp, flags);
    if (fd < 0 && errno == ENOENT) {
        mkdirat(dir, comp, 0777);
        fd = openat(dir, comp, flags);
    }
    return fd;
}

}  // namespace

// The directory dirs below the destination, made where missing. Members come
// sorted, so the last member's directory is kept open for the next one.
int OutputDir::open_dir(const std::vector<std::string> &dirs) {
    if (dir_fd_ >= 0 && dirs == dir_path_) return dir_fd_;
    if (dir_fd_ >= 0 && dir_fd_ != base_fd_) close(dir_fd_);
    dir_fd_ = -1;
    const int base = open_base();
    if (base < 0) return -1;
    int dir = base;
    for (const std::string &c : dirs) {
        const int next = enter_dir(dir, c.c_str());
        if (dir != base) close(dir);
        if (next < 0) return -1;
        dir = next;
    }
    dir_path_ = dirs;
    dir_fd_ = dir;
    return dir;
}

OutputDir::Result OutputDir::open_leaf_dir(const char *name, std::string &leaf, std::string &key, int &dir) {
    std::vector<std::string> dirs;
    if (!split_name(name, dirs, leaf) || leaf.empty() || leaf == ".") return Result::cannot_create;
    key.clear();
    for (const std::string &d : dirs) key += d + "/";
    key += leaf;
    if (committed_.count(key)) return Result::written_before;
    dir = open_dir(dirs);
    return dir < 0 ? Result::cannot_create : Result::ok;
}

OutputDir::Result OutputDir::create(const char *name, FILE **out) {
    *out = nullptr;
    abort();
    std::string leaf, key;
    int dir = -1;
    if (const Result r = open_leaf_dir(name, leaf, key, dir); r != Result::ok) return r;

    // What is in the way: without the overwrite flag an existing entry,
    // unless it is a link (which is never followed); with it, anything but
    // a regular file, which the rename replaces by name only, so that a
    // hard link planted there keeps its file.
    struct stat st{};
    if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite_) return S_ISLNK(st.st_mode) ? Result::cannot_create : Result::exists;
        if (!S_ISREG(st.st_mode)) return Result::cannot_create;
    } else if (errno != ENOENT) {
        return Result::cannot_create;
    }

    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    {
        const EndingSignalsBlocked blocked;
        for (int tries = 0; fd < 0 && tries < 100; tries++) {
            temp_ = ".orba-tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial_++);
            fd = openat(dir, temp_.c_str(), flags, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) note_temp(dir, temp_);
    }
    if (fd < 0) return Result::cannot_create;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        remove_temp();
        return Result::cannot_create;
    }
    // One output file is open at a time; a large buffer keeps the small
    // member reads from turning into small writes.
    static char buffer[1 << 16];
    std::setvbuf(file_, buffer, _IOFBF, sizeof buffer);
    leaf_ = std::move(leaf);
    key_ = std::move(key);
    *out = file_;
    return Result::ok;
}

OutputDir::Result OutputDir::commit(uint64_t mtime, int mode) {
    if (file_ == nullptr) return Result::cannot_create;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (ok && mode >= 0) ok = fchmod(fileno(file_), static_cast<mode_t>(mode)) == 0;
    if (ok && mtime != 0) {
        const time_t t = mtime > static_cast<uint64_t>(LLONG_MAX) ? static_cast<time_t>(LLONG_MAX)
                                                                  : static_cast<time_t>(mtime);
        const timespec times[2] = {{t, 0}, {t, 0}};
        futimens(fileno(file_), times);
    }
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    Result r = Result::write_failed;
    {
        const EndingSignalsBlocked blocked;
        if (ok) r = rename_into_place();
        if (r == Result::ok) forget_temp();
    }
    if (r != Result::ok) remove_temp();
    if (r == Result::ok) committed_.insert(key_);
    temp_.clear();
    return r;
}

OutputDir::Result OutputDir::make_folder(const char *name, int mode) {
    abort();
    std::vector<std::string> dirs;
    std::string leaf;
    if (!split_name(name, dirs, leaf)) return Result::cannot_create;
    if (!leaf.empty() && leaf != ".") dirs.push_back(leaf);
    const int dir = open_dir(dirs);
    if (dir < 0) return Result::cannot_create;
    if (mode >= 0 && fchmod(dir, static_cast<mode_t>(mode)) != 0) return Result::cannot_create;
    return Result::ok;
}

OutputDir::Result OutputDir::make_link(const char *name, const char *target) {
    abort();
    std::string leaf, key;
    int dir = -1;
    if (const Result r = open_leaf_dir(name, leaf, key, dir); r != Result::ok) return r;
    struct stat st{};
    if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite_) return Result::exists;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Result::cannot_create;
        if (unlinkat(dir, leaf.c_str(), 0) != 0) return Result::cannot_create;
    }
    if (symlinkat(target, dir, leaf.c_str()) != 0) return errno == EEXIST ? Result::exists : Result::cannot_create;
    committed_.insert(key);
    return Result::ok;
}

void OutputDir::remove_temp() {
    const EndingSignalsBlocked blocked;
    unlinkat(dir_fd_, temp_.c_str(), 0);
    forget_temp();
}

// Without the overwrite flag the rename must not replace what may have
// appeared at the path meanwhile: RENAME_NOREPLACE, or where the file
// system lacks it a hard link (which fails on an existing name) and the
// temporary name's removal.
OutputDir::Result OutputDir::rename_into_place() {
    const int dir = dir_fd_;
    if (overwrite_) return renameat(dir, temp_.c_str(), dir, leaf_.c_str()) == 0 ? Result::ok
                                                                                 : Result::cannot_create;
    if (renameat2(dir, temp_.c_str(), dir, leaf_.c_str(), RENAME_NOREPLACE) == 0) return Result::ok;
    if (errno == EEXIST) return Result::exists;
    if (errno != EINVAL && errno != ENOSYS) return Result::cannot_create;
    if (linkat(dir, temp_.c_str(), dir, leaf_.c_str(), 0) != 0)
        return errno == EEXIST ? Result::exists : Result::cannot_create;
    unlinkat(dir, temp_.c_str(), 0);
    return Result::ok;
}

void OutputDir::abort() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    remove_temp();
    temp_.clear();
}

}  // namespace tester
