// SPDX-License-Identifier: BSD-2-Clause
// The request handlers of a mount, free of FUSE types so that tests and
// fuzzers call them directly: attributes and listings from the tree,
// extended attributes from the reader's queries, member bytes through a
// pool of reader contexts (one per concurrent read).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "arcmount.h"

namespace arcmount {

namespace {

// The library's first error during one read, kept per thread so that a
// failed read reports its own reason.
thread_local std::string t_last_error;

// Preferred read size: one chunk (the archive's unit of decoding).
constexpr blksize_t kIoSize = 65536;

constexpr const char *kGroup = "user.orba.group";
constexpr const char *kCrc = "user.orba.crc32";
constexpr const char *kPacked = "user.orba.packed_size";
constexpr const char *kLayer = "user.orba.layer";   // with several layers: the serving archive's path

// Pads to eight digits, so 0x1A2B becomes "00001A2B"; the ninth byte is for the terminator.
std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace

// Keeps the first level 2 message on this thread and drops later ones until read() clears the
// string. Text over 511 characters is cut by vsnprintf.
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
    : MountFs(std::vector<ArchiveFile *>{&archive}, s, warn) {}

// The archives are held as plain pointers and must outlive this object. layers_, handles and
// pools_ are filled in the same order, because read() uses one layer number to index both layers_
// and pools_.
MountFs::MountFs(const std::vector<ArchiveFile *> &layers, const Settings &s,
                 void (*warn)(const char *, const char *))
    : layers_(layers), uid_(::getuid()), gid_(::getgid()) {
    std::vector<orba_handle> handles;
    for (ArchiveFile *a : layers_) {
        handles.push_back(a->handle());
        pools_.push_back(std::make_unique<ReaderPool>(*a, s.cache));
    }
    // Left empty for a single archive or when the counts differ; xattrs() then leaves out the
    // layer attribute.
    if (layers_.size() > 1 && s.layers.size() == layers_.size()) layer_paths_ = s.layers;
    TreeExtras extras;
    if (layers_.size() == 1) {
        const bool meta = load_extras(extras);
        built_ = tree_.build(handles, s.ignore_case, warn, meta ? &extras : nullptr);
        return;
    }
    // Several layers: the stack's view decides which members are visible,
    // the names they show (with --ignore-case the tree folds names itself)
    // and their metadata; the tree only lays them out.
    orba_cli::StackView view;
    // -1 means the stack was accepted. A result of 0 or more is the number of the refused layer,
    // and any other negative value is a refusal without a layer to name. Either refusal returns
    // before the tree is built.
    const int refused = orba_cli::build_stack_view(handles, !s.ignore_case, view);
    if (refused != -1) {
        if (refused >= 0) refused_layer_ = refused;
        return;
    }
    for (size_t k = 0; k < view.bad_metadata.size(); k++) metadata_warning();
    std::vector<uint8_t> shown;
    std::vector<std::string> paths;
    // The per-layer lists are joined in the order of handles, so a file's position is the file
    // count of the earlier layers plus its own index: with 3 files in layer 0, file 1 of layer 1
    // is at 4.
    for (size_t l = 0; l < layers_.size(); l++) {
        shown.insert(shown.end(), view.visible[l].begin(), view.visible[l].end());
        if (!view.spelled.empty()) paths.insert(paths.end(), view.spelled[l].begin(), view.spelled[l].end());
        if (view.has_metadata)
            extras.file_modes.insert(extras.file_modes.end(), view.modes[l].begin(), view.modes[l].end());
    }
    extras.entries = std::move(view.extras);
    built_ = tree_.build(handles, s.ignore_case, warn, view.has_metadata ? &extras : nullptr, &shown,
                         paths.empty() ? nullptr : &paths);
}

void MountFs::metadata_warning() {
    std::fflush(stdout);
    std::printf("WARNING: cannot read the metadata member \"%s\": modes, links and folders not shown\n",
                orba_cli::kMetadataMember);
}

// An archive made with arcmake -P: its modes, links and folders.
bool MountFs::load_extras(TreeExtras &extras) const {
    orba_handle wad = layers_.front()->handle();
    std::vector<orba_cli::MetaEntry> meta;
    const orba_cli::MetaLoad load = orba_cli::load_metadata(wad, meta);
    if (load == orba_cli::MetaLoad::bad) metadata_warning();
    // Absent and unreadable metadata both give false, and the tree is then built without extras;
    // only the unreadable kind has printed a warning.
    if (load != orba_cli::MetaLoad::ok) return false;
    // -1 stands for "no mode recorded"; fill_stat() then uses its default permissions.
    extras.file_modes.assign(size_t(orba_get_archive_file_count(wad)), -1);
    for (orba_cli::MetaEntry &e : meta) {
        // Entries other than files have no index in the archive, so they go to the tree whole,
        // while a file entry contributes just its mode.
        if (e.kind != orba_cli::MetaEntry::file) {
            extras.entries.push_back(std::move(e));
            continue;
        }
        char norm[256];
        // Names are normalized before the search. An entry that cannot be normalized or is not
        // found is skipped, and the rest still count.
        if (orba_normalize_file_name(e.name.c_str(), norm) != ORBA_OK) continue;
        const int32_t at = orba_find_file(wad, norm);
        if (at >= 0) extras.file_modes[size_t(at)] = e.mode;
    }
    return true;
}

// Expects a valid ino; getattr() checks that before calling.
void MountFs::fill_stat(uint64_t ino, struct stat *st) const {
    std::memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = uid_;
    st->st_gid = gid_;
    st->st_mtim.tv_sec = tree_.mtime(ino);
    st->st_atim = st->st_ctim = st->st_mtim;
    st->st_blksize = kIoSize;
    const int mode = tree_.mode(ino);
    if (tree_.is_folder(ino)) {
        st->st_mode = S_IFDIR | (mode >= 0 ? mode_t(mode) : 0555);
        // The usual Unix count: the folder's own name, its "." and the ".." of each subfolder, so
        // 3 subfolders give 5.
        st->st_nlink = 2 + tree_.subfolders(ino);
    } else if (tree_.is_link(ino)) {
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        // As lstat reports it, the size of a link is the length of its target.
        st->st_size = off_t(tree_.target(ino).size());
    } else {
        const uint32_t it = tree_.item(ino);
        st->st_mode = S_IFREG | (mode >= 0 ? mode_t(mode) : 0444);
        st->st_nlink = 1;
        // The library's size is signed; a negative result is shown as 0 instead of turning into a
        // huge length. read() clamps the same way, so both agree on the end of the file.
        st->st_size = off_t(std::max<int32_t>(orba_get_file_size(tree_.wad_of(it), tree_.fidx_of(it)), 0));
        // du shows what the archive holds.
        st->st_blocks = blkcnt_t((record_bytes(tree_.wad_of(it), tree_.fidx_of(it)) + 511) / 512);
    }
}

int MountFs::getattr(uint64_t ino, struct stat *st) const {
    if (!tree_.valid(ino)) return -ENOENT;
    fill_stat(ino, st);
    return 0;
}

int MountFs::lookup(uint64_t parent, const char *name, struct stat *st, uint64_t *ino) const {
    if (!tree_.valid(parent)) return -ENOENT;
    if (!tree_.is_folder(parent)) return -ENOTDIR;
    if (std::strlen(name) > NAME_MAX) return -ENAMETOOLONG;
    // 0 means not found, so no entry may have inode number 0. The FUSE side lets the kernel
    // remember the resulting -ENOENT.
    const uint64_t found = tree_.lookup(parent, name);
    if (!found) return -ENOENT;
    *ino = found;
    return getattr(found, st);
}

int MountFs::open(uint64_t ino, int flags) const {
    if (!tree_.valid(ino)) return -ENOENT;
    if (tree_.is_folder(ino)) return -EISDIR;
    if (tree_.is_link(ino)) return -ELOOP;
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, hence the comparison under the
    // O_ACCMODE mask. The other flags are refused even together with read-only access.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_CREAT | O_APPEND))) return -EROFS;
    return 0;
}

int MountFs::opendir(uint64_t ino) const {
    if (!tree_.valid(ino)) return -ENOENT;
    return tree_.is_folder(ino) ? 0 : -ENOTDIR;
}

int MountFs::readlink(uint64_t ino, std::string &target) const {
    if (!tree_.valid(ino)) return -ENOENT;
    if (!tree_.is_link(ino)) return -EINVAL;
    target = tree_.target(ino);
    return 0;
}

// Returns the bytes read, 0 at or past the end, or a negative errno. It depends on no earlier
// open(), so it checks the inode itself, and it may run on several threads at once.
ssize_t MountFs::read(uint64_t ino, uint64_t off, size_t size, char *buf) {
    if (!tree_.valid(ino)) return -ENOENT;
    if (tree_.is_folder(ino)) return -EISDIR;
    if (tree_.is_link(ino)) return -EINVAL;
    const uint32_t it = tree_.item(ino);
    const uint32_t layer = tree_.layer_of(it);
    const ArchiveFile &archive = *layers_[layer];
    const orba_fidx fidx = tree_.fidx_of(it);
    const uint64_t fsize = uint64_t(std::max<int32_t>(orba_get_file_size(tree_.wad_of(it), fidx), 0));
    if (off >= fsize || size == 0) return 0;
    // Cuts the request at the end of the file: with 100 bytes, offset 90 and size 4096, 10 remain.
    size = size_t(std::min<uint64_t>(size, fsize - off));
    // Without this, the reason left by an earlier failed read on this thread would be reported,
    // since the hook does not overwrite it.
    t_last_error.clear();
    // Once the file is found changed, not even cached chunks are served.
    const int32_t got = archive.changed() ? -1
                        : pools_[layer]->pread(fidx, orba_uint(off), buf, int32_t(std::min<size_t>(size, 0x40000000)));
    if (got < 0) {
        // Asked again because the change may have come to light during the read itself; it then
        // takes precedence over the library's message.
        const bool changed = archive.changed();
        const std::string why = changed                ? "the archive file changed since it was mounted"
                                : t_last_error.empty() ? "cannot read the archive"
                                                       : t_last_error;
        // A changed archive is recorded under ORBA_NOFIDX, so it is logged once per layer and not
        // once for each file read afterwards.
        if (log_read_error && first_report(layer, changed ? ORBA_NOFIDX : fidx, why))
            log_read_error(orba_get_file_name(archive.handle(), fidx), off, why.c_str());
        return -EIO;
    }
    return got;
}

// True only the first time a given layer, member and reason come together, so repeated reads of a
// damaged file do not flood the log. The lock is needed because reads fail on several threads.
bool MountFs::first_report(uint32_t layer, orba_fidx fidx, const std::string &why) {
    std::lock_guard<std::mutex> g(reported_m_);
    return reported_.emplace(layer, fidx, why).second;
}

// Built afresh on each call and used by both getxattr() and listxattr(), so the names listed are
// the names that can be fetched. Links and folders below the root have none.
std::vector<std::pair<std::string, std::string>> MountFs::xattrs(uint64_t ino) const {
    // The root tells about the top layer.
    orba_handle wad = layers_.back()->handle();
    std::vector<std::pair<std::string, std::string>> out;
    if (tree_.is_link(ino)) return out;
    if (!tree_.is_folder(ino)) {
        const uint32_t it = tree_.item(ino);
        const orba_fidx fidx = tree_.fidx_of(it);
        wad = tree_.wad_of(it);
        if (!layer_paths_.empty()) out.emplace_back(kLayer, layer_paths_[tree_.layer_of(it)]);
        const char *group = orba_get_file_group_name(wad, fidx);
        if (group && *group) out.emplace_back(kGroup, group);
        out.emplace_back(kCrc, hex32(orba_get_fcrc32(wad, fidx)));
        // The reader's packed size, as tester lists it (st_blocks counts
        // the records' bytes on disk instead).
        orba_stat_info info{};
        orba_stat_index(wad, fidx, &info);
        out.emplace_back(kPacked, std::to_string(info.packed_size));
        return out;
    }
    if (ino != kRootIno) return out;
    if (*orba_get_archive_author(wad)) out.emplace_back("user.orba.author", orba_get_archive_author(wad));
    if (*orba_get_archive_title(wad)) out.emplace_back("user.orba.title", orba_get_archive_title(wad));
    if (const orba_uint len = orba_get_archive_comment_size(wad)) {
        // One byte more than the text leaves room for a terminator, which the resize then removes:
        // a comment of 5 bytes uses a buffer of 6.
        std::string c(len + 1, '\0');
        orba_get_archive_comment(wad, c.data(), len + 1);
        c.resize(len);
        out.emplace_back("user.orba.comment", c);
    }
    uint8_t key[32];
    // 0 means a key was stored; otherwise the signer attribute is left out.
    if (orba_get_pubkey(wad, key) == 0) {
        char text[46];
        orba_z85_encode_key(key, text);
        out.emplace_back("user.orba.signer", text);
    }
    // The order matters: an archive with a key counts as "not checked" only after the test for a
    // verified signature has failed.
    out.emplace_back("user.orba.signature", orba_is_authenticated(wad) ? "verified"
                                            : orba_has_pubkey(wad)     ? "not checked"
                                                                       : "unsigned");
    return out;
}

// Size 0 asks for the length alone, and buf is not touched. The value is copied without a
// terminator, so an 8-digit CRC returns 8 and a buffer of 7 gives -ERANGE.
ssize_t MountFs::getxattr(uint64_t ino, const char *name, char *buf, size_t size) const {
    if (!tree_.valid(ino)) return -ENOENT;
    for (const auto &[k, v] : xattrs(ino)) {
        if (k != name) continue;
        if (size == 0) return ssize_t(v.size());
        if (size < v.size()) return -ERANGE;
        std::memcpy(buf, v.data(), v.size());
        return ssize_t(v.size());
    }
    return -ENODATA;
}

ssize_t MountFs::listxattr(uint64_t ino, char *buf, size_t size) const {
    if (!tree_.valid(ino)) return -ENOENT;
    std::string names;
    // Each name is followed by its own NUL, as listxattr(2) expects: "user.orba.crc32" and
    // "user.orba.packed_size" together take 16 + 22 = 38 bytes.
    for (const auto &kv : xattrs(ino)) names.append(kv.first).push_back('\0');
    if (size == 0) return ssize_t(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(buf, names.data(), names.size());
    return ssize_t(names.size());
}

int MountFs::statfs(struct statvfs *st) const {
    // The free block and inode counts stay 0 from this, so the mount shows as full.
    std::memset(st, 0, sizeof *st);
    st->f_bsize = kIoSize;
    // f_blocks is counted in this unit, not in f_bsize, so tree_.blocks() has to be in 512-byte
    // blocks.
    st->f_frsize = 512;
    st->f_blocks = tree_.blocks();
    st->f_files = tree_.size();
    st->f_namemax = NAME_MAX;
    st->f_flag = ST_RDONLY;
    return 0;
}

}  // namespace arcmount
