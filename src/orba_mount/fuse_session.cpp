// SPDX-License-Identifier: BSD-2-Clause
// The FUSE side of a mount: libfuse's low-level requests mapped onto
// MountFs, a read-only mount, and the multi-threaded session loop.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <sched.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arcmount.h"

namespace arcmount {

namespace {

// Nothing in a mount ever changes, so the kernel may keep what it learns.
constexpr double kTimeout = 86400.0;

// The user data is the MountFs pointer that run_fuse_session() gave to fuse_session_new(), so that
// object must outlive the session.
MountFs &fs_of(fuse_req_t req) { return *static_cast<MountFs *>(fuse_req_userdata(req)); }

// MountFs returns negative errno values while libfuse wants them positive: -ENOENT goes out as
// ENOENT.
void reply_error_or(fuse_req_t req, int r) { fuse_reply_err(req, r < 0 ? -r : 0); }

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    fuse_entry_param e;
    // Zeroing matters for the missing-name reply below: an entry with ino 0 and a timeout tells
    // the kernel to cache that the name does not exist.
    std::memset(&e, 0, sizeof e);
    uint64_t ino = 0;
    const int r = fs_of(req).lookup(parent, name, &e.attr, &ino);
    if (r == -ENOENT) {
        e.entry_timeout = kTimeout;   // remembered as missing
        fuse_reply_entry(req, &e);
        return;
    }
    if (r < 0) return reply_error_or(req, r);
    e.ino = ino;
    e.attr_timeout = e.entry_timeout = kTimeout;
    fuse_reply_entry(req, &e);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    struct stat st;
    const int r = fs_of(req).getattr(ino, &st);
    if (r < 0) return reply_error_or(req, r);
    fuse_reply_attr(req, &st, kTimeout);
}

void op_readlink(fuse_req_t req, fuse_ino_t ino) {
    std::string target;
    const int r = fs_of(req).readlink(ino, target);
    if (r < 0) return reply_error_or(req, r);
    fuse_reply_readlink(req, target.c_str());
}

// A good open is answered with ENOSYS: the kernel then stops sending opens
// and releases (two requests per file fewer), which only works because
// reads need no per-open state.
void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    // Once ENOSYS has been sent, the kernel completes later opens itself, so this check sees only
    // the first ones. Later on, the read-only mount keeps writers out.
    const int r = fs_of(req).open(ino, fi->flags);
    if (r < 0) return reply_error_or(req, r);
    fuse_reply_err(req, ENOSYS);
}

void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
    // One buffer per worker thread, grown to the largest request seen and then reused. That works
    // because fuse_reply_buf() has sent the bytes by the time it returns, before this thread takes
    // another request.
    thread_local std::vector<char> buf;
    if (off < 0) return reply_error_or(req, -EINVAL);
    if (buf.size() < size) buf.resize(size);
    const ssize_t n = fs_of(req).read(ino, uint64_t(off), size, buf.data());
    if (n < 0) return reply_error_or(req, int(n));
    fuse_reply_buf(req, buf.data(), size_t(n));
}

// Likewise for directories (the kernel then skips opendir and releasedir).
void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    const int r = fs_of(req).opendir(ino);
    if (r < 0) return reply_error_or(req, r);
    fuse_reply_err(req, ENOSYS);
}

// Directory entries; with plus, each with its attributes, so that a walk of
// the tree needs no lookup per name.
void readdir_common(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, bool plus) {
    // The kernel's offset is a cookie: each entry carries e.next, and a later call with that value
    // resumes after the entry. A reply with no bytes means the end of the directory.
    std::vector<char> buf(size);
    size_t used = 0;
    MountFs &fs = fs_of(req);
    const int r = fs.readdir(ino, off < 0 ? 0 : uint64_t(off), [&](const DirEntry &e) {
        const std::string name(e.name);
        size_t need;
        if (plus) {
            fuse_entry_param ep;
            std::memset(&ep, 0, sizeof ep);
            fs.getattr(e.ino, &ep.attr);
            ep.ino = e.ino;
            ep.attr_timeout = ep.entry_timeout = kTimeout;
            need = fuse_add_direntry_plus(req, buf.data() + used, size - used, name.c_str(), &ep,
                                          off_t(e.next));
        } else {
            // The plain form uses only the inode number and the file type bits of the mode, so no
            // getattr() is needed.
            struct stat st;
            std::memset(&st, 0, sizeof st);
            st.st_ino = e.ino;
            st.st_mode = e.mode;
            need = fuse_add_direntry(req, buf.data() + used, size - used, name.c_str(), &st,
                                     off_t(e.next));
        }
        // An entry that does not fit is not written, only its needed size is returned. With 16
        // bytes left and 32 needed the walk stops; as its cookie was never sent, the next call
        // begins with this entry.
        if (need > size - used) return false;
        used += need;
        return true;
    });
    if (r < 0) return reply_error_or(req, r);
    fuse_reply_buf(req, buf.data(), used);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
    readdir_common(req, ino, size, off, false);
}

void op_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
    readdir_common(req, ino, size, off, true);
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size) {
    std::vector<char> buf(size);
    const ssize_t n = fs_of(req).getxattr(ino, name, buf.data(), size);
    if (n < 0) return reply_error_or(req, int(n));
    // A size of 0 asks only for the length, which needs fuse_reply_xattr(); an empty data reply
    // would not carry it. The caller then asks again with a large enough buffer.
    if (size == 0) return (void)fuse_reply_xattr(req, size_t(n));
    fuse_reply_buf(req, buf.data(), size_t(n));
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    std::vector<char> buf(size);
    const ssize_t n = fs_of(req).listxattr(ino, buf.data(), size);
    if (n < 0) return reply_error_or(req, int(n));
    // As in op_getxattr(), size 0 is the length query, here for the whole list of names.
    if (size == 0) return (void)fuse_reply_xattr(req, size_t(n));
    fuse_reply_buf(req, buf.data(), size_t(n));
}

void op_statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st;
    fs_of(req).statfs(&st);
    fuse_reply_statfs(req, &st);
}

// Everything that would change the tree. The mount is read-only, so the
// kernel refuses most of these itself; the rest end here.
void rofs(fuse_req_t req) { fuse_reply_err(req, EROFS); }
void op_setattr(fuse_req_t req, fuse_ino_t, struct stat *, int, fuse_file_info *) { rofs(req); }
void op_mknod(fuse_req_t req, fuse_ino_t, const char *, mode_t, dev_t) { rofs(req); }
void op_mkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t) { rofs(req); }
void op_unlink(fuse_req_t req, fuse_ino_t, const char *) { rofs(req); }
void op_symlink(fuse_req_t req, const char *, fuse_ino_t, const char *) { rofs(req); }
void op_rename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned) {
    rofs(req);
}
void op_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char *) { rofs(req); }
void op_write(fuse_req_t req, fuse_ino_t, const char *, size_t, off_t, fuse_file_info *) {
    rofs(req);
}
void op_create(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *) { rofs(req); }
void op_setxattr(fuse_req_t req, fuse_ino_t, const char *, const char *, size_t, int) {
    rofs(req);
}
void op_removexattr(fuse_req_t req, fuse_ino_t, const char *) { rofs(req); }
void op_fallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info *) { rofs(req); }

fuse_lowlevel_ops make_ops() {
    fuse_lowlevel_ops o;
    std::memset(&o, 0, sizeof o);
    o.lookup = op_lookup;
    o.getattr = op_getattr;
    o.readlink = op_readlink;
    o.open = op_open;
    o.read = op_read;
    o.opendir = op_opendir;
    o.readdir = op_readdir;
    o.readdirplus = op_readdirplus;
    o.getxattr = op_getxattr;
    o.listxattr = op_listxattr;
    o.statfs = op_statfs;
    o.setattr = op_setattr;
    o.mknod = op_mknod;
    o.mkdir = op_mkdir;
    o.unlink = op_unlink;
    o.rmdir = op_unlink;
    o.symlink = op_symlink;
    o.rename = op_rename;
    o.link = op_link;
    o.write = op_write;
    o.create = op_create;
    o.setxattr = op_setxattr;
    o.removexattr = op_removexattr;
    o.fallocate = op_fallocate;
    return o;
}

// Counts the CPUs this process may run on, not those of the machine, and keeps the result within
// 4..64: 2 CPUs give 4 threads, 96 give 64. The upper bound stays below the reader pool's 80
// contexts, so the pool's limit alone never makes a worker wait.
unsigned worker_threads() {
    cpu_set_t set;
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 4;
    return unsigned(std::clamp(n, 4, 64));
}

// The mount point as an absolute path (the daemon changes to "/", and the
// unmount at the end must find it from there), refused unless it is a
// folder; empty with the reason printed.
std::string resolve_mountpoint(const std::string &path) {
    char *abs = ::realpath(path.c_str(), nullptr);
    struct stat st;
    const bool ok = abs && ::stat(abs, &st) == 0 && S_ISDIR(st.st_mode);
    const int err = errno;
    std::string out = ok ? std::string(abs) : std::string();
    std::free(abs);
    if (!ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot mount on \"%s\": %s!\n", path.c_str(),
                     abs ? "not a folder" : std::strerror(err));
    }
    return out;
}

}  // namespace

int run_fuse_session(MountFs &fs, const Settings &s) {
    const std::string mountpoint = resolve_mountpoint(s.mountpoint);
    if (mountpoint.empty()) return 1;
    std::string opts = "default_permissions,subtype=arcmount";
    if (s.archive.find_first_of(",\\") == std::string::npos) opts += ",fsname=" + s.archive;
    std::vector<std::string> words = {"arcmount", "-o", opts};
    for (const std::string &o : s.mount_options) words.insert(words.end(), {"-o", o});
    // Last, so that no option of the user's ("rw") overrides it.
    words.insert(words.end(), {"-o", "ro"});
    if (s.debug) words.emplace_back("-d");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());

    const fuse_lowlevel_ops ops = make_ops();
    fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, &fs);
    if (!se) {
        fuse_opt_free_args(&args);
        std::fprintf(stderr, "FATAL: bad mount options!\n");
        std::fputs(kUsageLine, stderr);
        return 1;
    }
    int status = 1;
    // SIGINT, SIGTERM and SIGHUP end the loop; the unmount below follows.
    if (fuse_set_signal_handlers(se) == 0) {
        if (fuse_session_mount(se, mountpoint.c_str()) == 0) {
            fuse_daemonize(s.foreground ? 1 : 0);
            if (!s.foreground) log_to_syslog();
            fuse_loop_config *cfg = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(cfg, worker_threads());
            status = fuse_session_loop_mt(se, cfg) < 0 ? 1 : 0;   // a signal ends it cleanly
            fuse_loop_cfg_destroy(cfg);
            fuse_session_unmount(se);
        } else {
            std::fprintf(stderr, "FATAL: cannot mount on \"%s\"!\n", s.mountpoint.c_str());
        }
        fuse_remove_signal_handlers(se);
    }
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    return status;
}

}  // namespace arcmount
