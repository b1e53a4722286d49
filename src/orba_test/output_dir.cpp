// SPDX-License-Identifier: BSD-2-Clause
// Extraction targets. The destination directory is the user's choice and is
// reached like any path; below it every component is opened relative to its
// parent with O_NOFOLLOW, so a planted link cannot redirect a write. The
// member goes to a temporary file in its final folder first; the rename at
// the end replaces the name, never the file behind it.
#include "output_dir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <time.h>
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

// The temporary files being written, for a signal that ends the run: one
// place for the loop's own target and one per worker job. A place is
// filled before its file is created and cleared after the file is renamed
// or removed, so no signal mask is needed around either: the handler
// removes a name that may not (or no longer) exist. gen is odd while a
// place changes; the handler passes over such a place, whose file does not
// exist yet. Workers block signals (the ordered pool), so the handler runs
// on the loop's thread while they go on: it first stops new temporary
// files (dying), waits for the creations under way, then removes them all.
struct TempPlace {
    std::atomic<unsigned> gen{0};
    std::atomic<int> dir{-1};
    std::atomic<uint64_t> name[6]{};  // NUL-terminated, 47 characters at most
};
TempPlace g_temps[OutputDir::kTempSlots];
std::atomic<int> g_dying{0}, g_creating{0};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void unlink_place(TempPlace &t) {
    const unsigned g = t.gen.load(std::memory_order_acquire);
    if (g & 1u) return;
    const int dir = t.dir.load(std::memory_order_acquire);
    if (dir < 0) return;
    uint64_t words[6];
    for (int w = 0; w < 6; w++) words[w] = t.name[w].load(std::memory_order_relaxed);
    if (t.gen.load(std::memory_order_acquire) != g) return;
    char name[sizeof words];
    std::memcpy(name, words, sizeof words);
    name[sizeof name - 1] = '\0';
    unlinkat(dir, name, 0);
}

extern "C" void remove_temp_and_end(int sig) {
    g_dying.store(1);
    // The workers' creations under way end in microseconds; a second at most.
    for (int i = 0; i < 10000 && g_creating.load() > 0; i++) {
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    for (TempPlace &t : g_temps) unlink_place(t);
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

bool note_temp(int slot, int dir, const std::string &name) {
    TempPlace &t = g_temps[slot];
    if (name.size() >= sizeof t.name) return false;
    uint64_t words[6] = {};
    std::memcpy(words, name.c_str(), name.size());
    t.gen.fetch_add(1, std::memory_order_acq_rel);
    for (int w = 0; w < 6; w++) t.name[w].store(words[w], std::memory_order_relaxed);
    t.dir.store(dir, std::memory_order_release);
    t.gen.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void forget_temp(int slot) {
    TempPlace &t = g_temps[slot];
    t.gen.fetch_add(1, std::memory_order_acq_rel);
    t.dir.store(-1, std::memory_order_release);
    t.gen.fetch_add(1, std::memory_order_acq_rel);
}

// What is in the way at leaf: without the overwrite flag an existing entry,
// unless it is a link (which is never followed); with it, anything but a
// regular file, which the rename replaces by name only, so that a hard
// link planted there keeps its file.
OutputDir::Result in_the_way(int dir, const std::string &leaf, bool overwrite) {
    struct stat st{};
    if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite) return S_ISLNK(st.st_mode) ? OutputDir::Result::cannot_create : OutputDir::Result::exists;
        if (!S_ISREG(st.st_mode)) return OutputDir::Result::cannot_create;
    } else if (errno != ENOENT) {
        return OutputDir::Result::cannot_create;
    }
    return OutputDir::Result::ok;
}

// Without the overwrite flag the rename must not replace what may have
// appeared at the path meanwhile: RENAME_NOREPLACE, or where the file
// system lacks it a hard link (which fails on an existing name) and the
// temporary name's removal.
OutputDir::Result rename_into_place(int dir, const std::string &temp, const std::string &leaf, bool overwrite) {
    if (overwrite) return renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0 ? OutputDir::Result::ok
                                                                              : OutputDir::Result::cannot_create;
    if (renameat2(dir, temp.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0) return OutputDir::Result::ok;
    if (errno == EEXIST) return OutputDir::Result::exists;
    if (errno != EINVAL && errno != ENOSYS) return OutputDir::Result::cannot_create;
    if (linkat(dir, temp.c_str(), dir, leaf.c_str(), 0) != 0)
        return errno == EEXIST ? OutputDir::Result::exists : OutputDir::Result::cannot_create;
    unlinkat(dir, temp.c_str(), 0);
    return OutputDir::Result::ok;
}

}  // namespace

OutputDir::OutputDir(std::string destdir, bool overwrite)
    : destdir_(std::move(destdir)), overwrite_(overwrite) {
    install_signal_cleanup();
}

FolderFd::~FolderFd() {
    if (own && fd >= 0) close(fd);
}

OutputDir::~OutputDir() {
    abort();
    dir_.reset();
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
// made tells whether this call made it.
int enter_dir(int dir, const char *comp, bool &made) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, comp, flags);
    made = false;
    if (fd < 0 && errno == ENOENT) {
        made = mkdirat(dir, comp, 0777) == 0;
        fd = openat(dir, comp, flags);
    }
    return fd;
}

}  // namespace

// The directory dirs below the destination, made where missing. Members come
// sorted, so the last member's directory is kept open for the next one.
// Folders made are recorded with the member at hand (see plan).
int OutputDir::open_dir(const std::vector<std::string> &dirs) {
    if (dir_ && dirs == dir_path_) return dir_->fd;
    dir_.reset();
    const int base = open_base();
    if (base < 0) return -1;
    int dir = base;
    std::string path;
    for (const std::string &c : dirs) {
        bool made = false;
        const int next = enter_dir(dir, c.c_str(), made);
        path += path.empty() ? c : "/" + c;
        if (made) made_.emplace_back(pos_, path);
        if (dir != base) close(dir);
        if (next < 0) return -1;
        dir = next;
    }
    dir_path_ = dirs;
    dir_ = std::make_shared<FolderFd>(dir, dir != base);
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

    if (const Result r = in_the_way(dir, leaf, overwrite_); r != Result::ok) return r;

    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    file_dir_ = dir_;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        temp_ = ".orba-tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial_++);
        note_temp(0, dir, temp_);
        fd = openat(dir, temp_.c_str(), flags, 0666);
        if (fd < 0) forget_temp(0);
        if (fd < 0 && errno != EEXIST) break;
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
    if (ok) r = rename_into_place(file_dir_->fd, temp_, leaf_, overwrite_);
    if (r == Result::ok) forget_temp(0);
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
    unlinkat(file_dir_->fd, temp_.c_str(), 0);
    forget_temp(0);
}

OutputDir::Plan OutputDir::plan(const char *name, size_t pos, FileTarget &t) {
    pos_ = pos;
    std::vector<std::string> dirs;
    std::string leaf;
    if (!split_name(name, dirs, leaf) || leaf.empty() || leaf == ".") return Plan::serial;
    std::string key;
    for (const std::string &d : dirs) {
        key += d;
        if (planned_.count(key)) return Plan::wait;
        key += "/";
    }
    key += leaf;
    if (planned_.count(key)) return Plan::wait;
    if (committed_.count(key)) return Plan::serial;
    planned_.insert(key);
    planned_order_.emplace_back(pos, key);
    if (open_dir(dirs) < 0) return Plan::serial;
    t.folder = dir_;
    t.leaf = std::move(leaf);
    t.key = std::move(key);
    t.temp = ".orba-tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial_++);
    return Plan::prepared;
}

void OutputDir::settle(size_t pos, const std::string *key) {
    if (key) committed_.insert(*key);
    while (!planned_order_.empty() && planned_order_.front().first <= pos) {
        planned_.erase(planned_.find(planned_order_.front().second));
        planned_order_.pop_front();
    }
    while (!made_.empty() && made_.front().first <= pos) made_.pop_front();
}

void OutputDir::remove_folders_after(size_t pos) {
    if (base_fd_ < 0) return;
    dir_.reset();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (it->first > pos) unlinkat(base_fd_, it->second.c_str(), AT_REMOVEDIR);
}

namespace {

// Writes n bytes of p to fd, then gives it mode (when >= 0) and mtime
// (unless 0); false when a write or the mode failed.
bool fill_file(int fd, const uint8_t *p, size_t n, int mode, uint64_t mtime) {
    bool ok = true;
    while (ok && n > 0) {
        const ssize_t w = write(fd, p, n);
        ok = w > 0;
        if (ok) {
            p += w;
            n -= size_t(w);
        }
    }
    if (ok && mode >= 0) ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (ok && mtime != 0) {
        const time_t tt = mtime > static_cast<uint64_t>(LLONG_MAX) ? static_cast<time_t>(LLONG_MAX)
                                                                   : static_cast<time_t>(mtime);
        const timespec times[2] = {{tt, 0}, {tt, 0}};
        futimens(fd, times);
    }
    return ok;
}

// Whether a file descriptor can be linked by its /proc name.
bool links_by_proc() {
    static const bool ok = access("/proc/self/fd", X_OK) == 0;
    return ok;
}

}  // namespace

bool OutputDir::write_target(FileTarget &t, const uint8_t *p, size_t n) const {
    const int dir = t.folder->fd;
    t.linked = false;
    // Without the overwrite flag the file is written unnamed and linked at
    // its path at once: one change to the folder instead of a create and a
    // rename (a folder takes one change at a time), nothing to remove if a
    // signal ends the run first, and a link that replaced nothing, which
    // unlink_target takes back. The link refuses anything in the way; the
    // loop then meets it serially and reports it as the serial run does.
    if (!overwrite_ && links_by_proc()) {
        const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            bool ok = fill_file(fd, p, n, t.mode, t.mtime);
            char proc[40];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            ok = ok && linkat(AT_FDCWD, proc, dir, t.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (close(fd) != 0 && ok) {
                unlinkat(dir, t.leaf.c_str(), 0);
                ok = false;
            }
            t.linked = ok;
            return ok;
        }
    }
    if (in_the_way(dir, t.leaf, overwrite_) != Result::ok) return false;
    // No new temporary file once a signal's handler has begun to remove them.
    g_creating.fetch_add(1);
    int fd = -1;
    if (g_dying.load() == 0 && note_temp(t.slot, dir, t.temp)) {
        fd = openat(dir, t.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) forget_temp(t.slot);
    }
    g_creating.fetch_sub(1);
    if (fd < 0) return false;
    bool ok = fill_file(fd, p, n, t.mode, t.mtime);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlinkat(dir, t.temp.c_str(), 0);
        forget_temp(t.slot);
    }
    return ok;
}

OutputDir::Result OutputDir::rename_target(FileTarget &t) const {
    const int dir = t.folder->fd;
    if (t.linked) return Result::ok;
    const Result r = rename_into_place(dir, t.temp, t.leaf, overwrite_);
    if (r != Result::ok) unlinkat(dir, t.temp.c_str(), 0);
    forget_temp(t.slot);
    return r;
}

void OutputDir::unlink_target(const FileTarget &t) {
    if (t.linked) unlinkat(t.folder->fd, t.leaf.c_str(), 0);
}

void OutputDir::remove_all_temps() {
    for (TempPlace &t : g_temps) {
        unlink_place(t);
        t.dir.store(-1);
    }
}

void OutputDir::abort() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    remove_temp();
    temp_.clear();
}

}  // namespace tester
