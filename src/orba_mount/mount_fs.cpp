// SPDX-License-Identifier: BSD-2-Clause
// The request handlers of a mount, free of FUSE types so that tests and
// fuzzers call them directly: attributes and listings from the tree,
// extended attributes from the reader's queries, member bytes through a
// pool of reader contexts (one per concurrent read).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "arcmount.h"

namespace {

// The library's first error during one read, kept per thread so that a
// failed read reports its own reason.
thread_local std::string t_last_error;

// Preferred read size: one chunk (the archive's unit of decoding).
constexpr blksize_t kIoSize = 65536;

constexpr const char *kGroup = "user.orba.group";
constexpr const char *kCrc = "user.orba.crc32";
constexpr const char *kPacked = "user.orba.packed_size";

std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace

void serving_log_hook(int level, const char *fmt, ...) {
    if (level != 2 || !t_last_error.empty()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    t_last_error = line;
}

MountFs::MountFs(ArchiveFile &archive, const Settings &s,
                 void (*warn)(const char *, const char *))
    : archive_(archive), uid_(::getuid()), gid_(::getgid()), pool_(archive, s.cache) {
    tree_.build(archive.handle(), s.ignore_case, warn);
}

void MountFs::fill_stat(uint64_t ino, const Node &n, struct stat *st) const {
    std::memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = uid_;
    st->st_gid = gid_;
    st->st_mtim.tv_sec = n.mtime;
    st->st_atim = st->st_ctim = st->st_mtim;
    st->st_blksize = kIoSize;
    if (n.fidx == ORBA_NOFIDX) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2 + n.subdirs;
    } else {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = off_t(n.size);
        st->st_blocks = blkcnt_t((n.packed + 511) / 512);   // du shows what the archive holds
    }
}

int MountFs::getattr(uint64_t ino, struct stat *st) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    fill_stat(ino, *n, st);
    return 0;
}

int MountFs::lookup(uint64_t parent, const char *name, struct stat *st, uint64_t *ino) const {
    const Node *p = tree_.node(parent);
    if (!p) return -ENOENT;
    if (p->fidx != ORBA_NOFIDX) return -ENOTDIR;
    if (std::strlen(name) > NAME_MAX) return -ENAMETOOLONG;
    const uint64_t found = tree_.lookup(parent, name);
    if (!found) return -ENOENT;
    *ino = found;
    return getattr(found, st);
}

int MountFs::open(uint64_t ino, int flags) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    if (n->fidx == ORBA_NOFIDX) return -EISDIR;
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_CREAT | O_APPEND))) return -EROFS;
    return 0;
}

int MountFs::opendir(uint64_t ino) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    return n->fidx == ORBA_NOFIDX ? 0 : -ENOTDIR;
}

ssize_t MountFs::read(uint64_t ino, uint64_t off, size_t size, char *buf) {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    if (n->fidx == ORBA_NOFIDX) return -EISDIR;
    if (off >= n->size || size == 0) return 0;
    size = size_t(std::min<uint64_t>(size, n->size - off));
    t_last_error.clear();
    const int32_t got =
        pool_.pread(n->fidx, orba_uint(off), buf, int32_t(std::min<size_t>(size, 0x40000000)));
    if (got < 0) {
        if (log_read_error) {
            const std::string name(orba_get_file_name(archive_.handle(), n->fidx));
            log_read_error(name.c_str(), off,
                           t_last_error.empty() ? "cannot read the archive" : t_last_error.c_str());
        }
        return -EIO;
    }
    return got;
}

std::vector<std::pair<std::string, std::string>> MountFs::xattrs(const Node &n) const {
    orba_handle wad = archive_.handle();
    std::vector<std::pair<std::string, std::string>> out;
    if (n.fidx != ORBA_NOFIDX) {
        const char *group = orba_get_file_group_name(wad, n.fidx);
        if (group && *group) out.emplace_back(kGroup, group);
        out.emplace_back(kCrc, hex32(orba_get_fcrc32(wad, n.fidx)));
        out.emplace_back(kPacked, std::to_string(n.packed));
        return out;
    }
    if (&n != tree_.node(kRootIno)) return out;
    if (*orba_get_archive_author(wad)) out.emplace_back("user.orba.author", orba_get_archive_author(wad));
    if (*orba_get_archive_title(wad)) out.emplace_back("user.orba.title", orba_get_archive_title(wad));
    if (const orba_uint len = orba_get_archive_comment_size(wad)) {
        std::string c(len + 1, '\0');
        orba_get_archive_comment(wad, c.data(), len + 1);
        c.resize(len);
        out.emplace_back("user.orba.comment", c);
    }
    uint8_t key[32];
    if (orba_get_pubkey(wad, key) == 0) {
        char text[46];
        orba_z85_encode_key(key, text);
        out.emplace_back("user.orba.signer", text);
    }
    out.emplace_back("user.orba.signature", orba_is_authenticated(wad) ? "verified"
                                            : orba_has_pubkey(wad)     ? "not checked"
                                                                       : "unsigned");
    return out;
}

ssize_t MountFs::getxattr(uint64_t ino, const char *name, char *buf, size_t size) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    for (const auto &[k, v] : xattrs(*n)) {
        if (k != name) continue;
        if (size == 0) return ssize_t(v.size());
        if (size < v.size()) return -ERANGE;
        std::memcpy(buf, v.data(), v.size());
        return ssize_t(v.size());
    }
    return -ENODATA;
}

ssize_t MountFs::listxattr(uint64_t ino, char *buf, size_t size) const {
    const Node *n = tree_.node(ino);
    if (!n) return -ENOENT;
    std::string names;
    for (const auto &kv : xattrs(*n)) names.append(kv.first).push_back('\0');
    if (size == 0) return ssize_t(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(buf, names.data(), names.size());
    return ssize_t(names.size());
}

int MountFs::statfs(struct statvfs *st) const {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = kIoSize;
    st->f_frsize = 512;
    uint64_t blocks = 0;
    for (uint64_t i = 1; i <= tree_.size(); i++) blocks += (tree_.node(i)->packed + 511) / 512;
    st->f_blocks = blocks;
    st->f_files = tree_.size();
    st->f_namemax = NAME_MAX;
    st->f_flag = ST_RDONLY;
    return 0;
}
