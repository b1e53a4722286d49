// SPDX-License-Identifier: BSD-2-Clause
// arcmount: an archive mounted read-only as a directory tree (FUSE).
//
// The pieces: the command line (Settings), the archive file held open with
// pread streams over it (ArchiveFile), the directory tree built from the
// member names (Tree), the request handlers that answer from the tree and
// read through a pool of reader contexts (MountFs, no FUSE types), and the
// FUSE session that feeds them (run_fuse_session).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli.h"
#include "orbavfs.h"

// --- command line -----------------------------------------------------------

struct Settings {
    std::string archive;
    std::string mountpoint;
    uint32_t open_flags = 0;       // ORBA_OPEN_NO_SIGNATURE_CHECK, ORBA_OPEN_NO_CRC_CHECKS
    bool foreground = false;       // -f
    bool debug = false;            // -d
    std::vector<std::string> mount_options;  // each -o, passed through
    int32_t cache = 4;             // --cache=N: chunk buffers per reading thread
    bool ignore_case = false;
};

extern const char kUsageLine[];

// Fills s from the words; -h and --version print and exit 0; a bad option or
// a missing argument prints the problem and the usage line, exit status 1.
void parse_command_line(int argc, char **argv, Settings &s);

// --- the archive file -------------------------------------------------------

// The archive's file, open from mount to unmount, so that replacing the file
// at its path changes nothing. Streams over it read with pread, so any
// number of them (one per thread) can share the descriptor.
class ArchiveFile {
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    // Opens path and the archive in it, checked in full (signature included
    // unless flags say otherwise). false with the reason printed.
    bool open(const std::string &path, uint32_t flags);
    orba_handle handle() const { return wad_; }
    int fd() const { return fd_; }

    // A stream record of its own over the descriptor; owned by the caller.
    struct Stream {
        orba_iostream s;   // must stay first
        int fd;
        int64_t pos;
    };
    std::unique_ptr<Stream> new_stream() const;

private:
    int fd_ = -1;
    std::unique_ptr<Stream> own_;   // the handle's stream
    orba_handle wad_ = nullptr;
};

// --- the tree ---------------------------------------------------------------

constexpr uint64_t kRootIno = 1;   // FUSE's root inode number

struct Node {
    uint32_t parent;               // node index; the root is its own parent
    std::string_view name;         // last path component (in the archive's name table)
    orba_fidx fidx;                // ORBA_NOFIDX for a directory
    uint64_t size;
    uint64_t packed;               // stored bytes of the member's chunk records
    int64_t mtime;
    std::vector<uint32_t> children;  // directories: in the archive's order
    uint32_t subdirs = 0;
};

class Tree {
public:
    // Builds the tree from the member names of wad (which must outlive it).
    // Members whose path cannot be shown (a ".." component, or a path that
    // another member or a directory already takes) are left out, each with
    // one warning line through warn.
    void build(orba_handle wad, bool ignore_case, void (*warn)(const char *name, const char *why));

    size_t size() const { return nodes_.size(); }
    const Node *node(uint64_t ino) const;   // nullptr for an unknown inode
    // The child of directory parent named name, or 0.
    uint64_t lookup(uint64_t parent, std::string_view name) const;

private:
    std::string key(uint32_t parent, std::string_view name) const;
    std::vector<Node> nodes_;
    std::unordered_map<std::string, uint32_t> index_;
    bool ignore_case_ = false;
};

// --- reader contexts ---------------------------------------------------------

// The reader contexts of a mount, one per concurrent read, each tagged with
// the member it read last so that the next read of that member finds its
// chunks cached. Safe from any thread.
class ReaderPool {
public:
    ReaderPool(ArchiveFile &archive, int32_t cache);
    ~ReaderPool();
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    // orba_pread through a context of the pool; -1 also when none can be made.
    int32_t pread(orba_fidx fidx, orba_uint pos, void *dest, int32_t len);

private:
    struct Reader {
        std::unique_ptr<ArchiveFile::Stream> stream;
        orba_read_context *ctx = nullptr;
        orba_fidx tag = ORBA_NOFIDX;   // member read last
        bool busy = false;
        uint64_t used = 0;
    };
    Reader *take(std::unique_lock<std::mutex> &lock, orba_fidx fidx);
    void give_back(Reader *r);

    ArchiveFile &archive_;
    const int32_t cache_;
    std::mutex m_;
    std::condition_variable cv_;        // a context came free
    std::vector<std::unique_ptr<Reader>> readers_;
    uint64_t clock_ = 0;
};

// --- request handlers -------------------------------------------------------

// One directory entry as readdir gives it.
struct DirEntry {
    std::string_view name;
    uint64_t ino;
    mode_t mode;
    uint64_t next;                 // offset of the entry after this one
};

// Answers the requests of a mount from the tree and reads members through
// the reader pool, so concurrent reads never share a cache or a stream.
// Errors are negative errno values. Safe to call from several threads at
// once once built.
class MountFs {
public:
    MountFs(ArchiveFile &archive, const Settings &s,
            void (*warn)(const char *name, const char *why));
    ~MountFs() = default;
    MountFs(const MountFs &) = delete;
    MountFs &operator=(const MountFs &) = delete;

    int lookup(uint64_t parent, const char *name, struct stat *st, uint64_t *ino) const;
    int getattr(uint64_t ino, struct stat *st) const;
    // flags as open(2) gets them; a directory wants O_DIRECTORY semantics.
    int open(uint64_t ino, int flags) const;
    int opendir(uint64_t ino) const;
    // Entries of a directory from offset off ("." and ".." first) while
    // add accepts them; 0 or an error.
    template <class Add>
    int readdir(uint64_t ino, uint64_t off, Add add) const;
    // Reads up to size bytes at off into buf; the count or -EIO (one line
    // logged through log_read_error).
    ssize_t read(uint64_t ino, uint64_t off, size_t size, char *buf);
    // The attribute's value into buf (size 0: only its length); -ENODATA,
    // -ERANGE. listxattr: the NUL-separated names, likewise.
    ssize_t getxattr(uint64_t ino, const char *name, char *buf, size_t size) const;
    ssize_t listxattr(uint64_t ino, char *buf, size_t size) const;
    int statfs(struct statvfs *st) const;

    // Reports one failed read (member name, offset, library message).
    void (*log_read_error)(const char *member, uint64_t off, const char *why) = nullptr;

    const Tree &tree() const { return tree_; }

private:
    std::vector<std::pair<std::string, std::string>> xattrs(const Node &n) const;
    void fill_stat(uint64_t ino, const Node &n, struct stat *st) const;

    ArchiveFile &archive_;
    Tree tree_;
    uid_t uid_;
    gid_t gid_;
    ReaderPool pool_;
};

template <class Add>
int MountFs::readdir(uint64_t ino, uint64_t off, Add add) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    if (n->fidx != ORBA_NOFIDX) return -ENOTDIR;
    for (uint64_t i = off; i < n->children.size() + 2; i++) {
        DirEntry e;
        if (i < 2) {
            e = {i == 0 ? "." : "..", i == 0 ? ino : uint64_t(n->parent) + 1, S_IFDIR, i + 1};
        } else {
            const uint32_t c = n->children[i - 2];
            const Node &cn = *tree_.node(uint64_t(c) + 1);
            e = {cn.name, uint64_t(c) + 1, mode_t(cn.fidx == ORBA_NOFIDX ? S_IFDIR : S_IFREG), i + 1};
        }
        if (!add(e)) break;
    }
    return 0;
}

// The reader's log hook while a mount serves: keeps the first error of the
// current thread's read for MountFs::read's report, prints nothing.
void serving_log_hook(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// --- the FUSE session -------------------------------------------------------

// Mounts fs at s.mountpoint and serves it with a multi-threaded loop until
// unmounted or signalled; the exit status.
int run_fuse_session(MountFs &fs, const Settings &s);

// From now on, read errors go to syslog (the daemon has no terminal).
void log_to_syslog();

int arcmount_main(int argc, char **argv);
