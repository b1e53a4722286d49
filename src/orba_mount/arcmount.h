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

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cli.h"
#include "orba/orbavfs.h"
#include "stack_view.h"
#include "tree_metadata.h"

namespace arcmount {

// --- command line -----------------------------------------------------------

struct Settings {
    std::string archive;             // the first (bottom) layer
    // Every archive of the mount in stack order, the first one included:
    // a later layer's members hide an earlier one's.
    std::vector<std::string> layers;
    std::string mountpoint;
    // A damaged block index is logged and the whole file checked instead, as
    // without an index: a mount must not fail for unsigned trailing bytes
    // when the archive itself is intact.
    uint32_t open_flags = ORBA_OPEN_INDEX_FALLBACK;  // and ORBA_OPEN_NO_SIGNATURE_CHECK, ORBA_OPEN_NO_CRC_CHECKS
    bool foreground = false;       // -f
    bool debug = false;            // -d
    std::vector<std::string> mount_options;  // each -o, passed through
    int32_t cache = 4;             // --cache=N: chunk buffers per reading thread
    bool ignore_case = false;
    // --signer or --signer-file: the one accepted signer; an archive without
    // a checked signature by it is not mounted.
    std::optional<std::array<uint8_t, 32>> signer;
    bool require_signature = false;  // --require-signature
    uint64_t offset = 0;             // --offset N: where the archive starts in the file
    bool offset_given = false;
};

extern const char kUsageLine[];

// Fills s from the words; -h and --version print and exit 0; a bad option or
// a missing argument prints the problem and the usage line, exit status 1.
void parse_command_line(int argc, char **argv, Settings &s);

// --- the archive file -------------------------------------------------------

// The archive's file, open from mount to unmount, so that replacing the file
// at its path changes nothing. Streams over it read with pread, so any
// number of them (one per thread) can share the descriptor.
//
// The file's identity (size, modification and change time to the
// nanosecond, from fstat of the descriptor) is taken at open and checked
// again after every read of the file, that is once per chunk fetched: once
// it differs, that read and every later one fail, so that bytes of a file
// changed in place (cp over it) are never served under the first archive's
// directory. A change time that moved while the link count changed too (the
// file was renamed over, unlinked or linked: it is replaced at its path,
// not changed) is taken as the new identity. A change that keeps all three
// is not seen.
class ArchiveFile {
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    // Opens path and the archive in it, which starts at byte offset of the
    // file (--offset), checked in full (signature included unless flags say
    // otherwise). false with the reason printed.
    bool open(const std::string &path, uint32_t flags, uint64_t offset = 0);
    // Where the archive starts in the file.
    uint64_t offset() const { return offset_; }
    orba_handle handle() const { return wad_; }
    int fd() const { return fd_; }
    // Whether a read found the file changed since open (for good).
    bool changed() const { return changed_.load(std::memory_order_relaxed); }
    // fstat of the descriptor against the identity taken at open; false
    // (and changed() from then on) when it differs or fails.
    bool still_same() const;

    // A stream record of its own over the descriptor; owned by the caller.
    struct Stream {
        orba_iostream s;   // must stay first
        const ArchiveFile *file;
        int64_t pos;
    };
    std::unique_ptr<Stream> new_stream() const;

private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    off_t size_ = 0;
    timespec mtime_{};
    // The change time and link count, which a replacement at the path moves.
    mutable std::atomic<int64_t> ctime_sec_{0}, ctime_nsec_{0}, nlink_{0};
    mutable std::mutex id_m_;
    mutable std::atomic<bool> changed_{false};
    std::unique_ptr<Stream> own_;   // the handle's stream
    orba_handle wad_ = nullptr;
};

// --- the tree ---------------------------------------------------------------

constexpr uint64_t kRootIno = 1;   // FUSE's root inode number; inode = node index + 1

// What a node is. Folders come from the paths' components and the metadata
// of arcmake -P (empty ones too); files from members; symbolic links from
// the metadata.
enum class NodeKind : uint8_t { folder = 0, file = 1, link = 2 };

// What arcmake -P metadata adds to a tree: its folders and links (items of
// their own, after the members; on a path that several take, the first
// wins) and the members' modes.
struct TreeExtras {
    std::vector<orba_cli::MetaEntry> entries;  // folders and links only
    std::vector<int> file_modes;               // by item (member of a layer); -1: none
};

// The directory tree of a mount, built once from the member paths of its
// layers (the archives of the mount in order) and never
// changed. It costs on the order of the directory: one 12-byte node and one
// kind byte per distinct folder and per shown member, each name stored once
// in one block of text, no per-node container. Nodes are laid out level by
// level; the children of a folder are one range of nodes sorted by name
// (byte order, or folded order with --ignore-case), so a lookup is a binary
// search and a listing a walk of the range; the ranges follow each other in
// node order, so a node's parent is found by a binary search too.
//
// Items are what put paths into the tree: member f of layer L is item
// base(L) + f. Where several items claim one path, the first in rank wins:
// a later layer before an earlier one, then the archive's order within a
// layer. A file item wins over a folder of the same path when it ranks
// before everything below that folder, else the folder stays and the file
// is left out.
class Tree {
public:
    static constexpr uint32_t kNoItem = 0xFFFFFFFFu;

    struct Node {
        uint32_t first;    // first child; the children end where the next node's begin
        uint32_t name;     // offset of the NUL-terminated name in the name block
        uint32_t item;     // file: its item; folder: the newest item below it
    };

    // Builds the tree from the member names of the layers' archives (which
    // must outlive it). Members whose path cannot be shown (a ".." component,
    // no component at all, or a path that a member of higher rank takes) are
    // left out, each with one warning line through warn, in item order.
    // false when memory ran out (then the tree is empty and nothing was
    // warned).
    // Members in the reserved folder (.orba/) are left out without a word.
    // extras (may be null) add the metadata's folders, links and modes.
    // shown (may be null): by item, 0 for a member the stack of the layers
    // hides (deleted or shadowed by a later layer), left out without a word.
    // paths (may be null): by item, the path the tree shows for a member in
    // place of its name (empty: its name); warnings name the member.
    bool build(const std::vector<orba_handle> &layers, bool ignore_case,
               void (*warn)(const char *name, const char *why), TreeExtras *extras = nullptr,
               const std::vector<uint8_t> *shown = nullptr, const std::vector<std::string> *paths = nullptr);

    size_t size() const { return nodes_.size(); }
    bool valid(uint64_t ino) const { return ino >= 1 && ino <= nodes_.size(); }
    // For a valid inode only.
    NodeKind kind(uint64_t ino) const { return NodeKind(kinds_[ino - 1]); }
    bool is_folder(uint64_t ino) const { return kind(ino) == NodeKind::folder; }
    bool is_link(uint64_t ino) const { return kind(ino) == NodeKind::link; }
    // The stored permission bits of a node, or -1 for none (the defaults).
    int mode(uint64_t ino) const {
        return modes_.empty() || modes_[ino - 1] == kNoMode ? -1 : modes_[ino - 1];
    }
    // A link's target (for a link node only).
    const std::string &target(uint64_t ino) const { return extras_.entries[item(ino) - bases_.back()].target; }
    const char *name(uint64_t ino) const { return names_.data() + nodes_[ino - 1].name; }
    // The folder that holds it; the root's is the root.
    uint64_t parent(uint64_t ino) const;
    // The children's inodes: [first, end).
    std::pair<uint64_t, uint64_t> children(uint64_t ino) const {
        const uint32_t i = uint32_t(ino - 1);
        const uint32_t end = i + 1 < nodes_.size() ? nodes_[i + 1].first : uint32_t(nodes_.size());
        return {uint64_t(nodes_[i].first) + 1, uint64_t(end) + 1};
    }
    uint32_t subfolders(uint64_t ino) const;
    uint32_t item(uint64_t ino) const { return nodes_[ino - 1].item; }
    // An item that is a member (not a folder or link of the metadata).
    bool is_member(uint32_t item) const { return item < bases_.back(); }
    // The layer and member index of an item.
    uint32_t layer_of(uint32_t item) const;
    orba_fidx fidx_of(uint32_t item) const { return item - bases_[layer_of(item)]; }
    orba_handle wad_of(uint32_t item) const { return layers_[layer_of(item)]; }
    // Modification time: a file's own, a folder's the newest below it.
    int64_t mtime(uint64_t ino) const;
    // The child of folder parent named name, or 0.
    uint64_t lookup(uint64_t parent, const char *name) const;

    // Sum over the files of their stored bytes in 512-byte units (statfs).
    uint64_t blocks() const { return blocks_; }
    // Bytes the tree holds (its arrays' capacity).
    size_t memory() const;

private:
    struct Entry;
    bool build_levels(Entry *entries, size_t count, std::vector<uint8_t> &left_out);

    std::vector<orba_handle> layers_;
    std::vector<uint32_t> bases_;   // first item of each layer, then the item count
    std::vector<Node> nodes_;
    std::vector<uint8_t> kinds_;
    static constexpr uint16_t kNoMode = 0xFFFF;
    std::vector<uint16_t> modes_;   // by node; empty without extras
    std::vector<char> names_;
    TreeExtras extras_;
    uint64_t blocks_ = 0;
    bool ignore_case_ = false;
};

// The bytes a member's chunk records take on disk, each record's 4-byte
// CRC-32 included: what st_blocks counts. (The packed size the
// user.orba.packed_size attribute shows is the reader's, orba_stat's,
// without the CRC-32s, as tester lists it.)
uint64_t record_bytes(orba_handle wad, orba_fidx f);

// Tests only: when set, called before each allocation the tree makes while
// it builds (every array is sized once, up front); returning false makes
// that allocation fail as an exhausted heap would.
extern bool (*tree_allocation_hook)(size_t bytes);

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
    const char *name;
    uint64_t ino;
    mode_t mode;
    uint64_t next;                 // offset of the entry after this one
};

// Answers the requests of a mount from the tree and reads members through
// the reader pool of the layer that serves them, so concurrent reads never
// share a cache or a stream. With several layers the tree shows the
// members the layers' stack (orba_stack) leaves visible, folders of one
// name in any letter case merged under the latest spelling; each member's
// modes come from the -P metadata of its own layer, and a folder or link of
// the metadata from the latest layer whose metadata names it.
// Errors are negative errno values. Safe to call from several threads at
// once once built.
class MountFs {
public:
    // Builds the tree (members left out are warned through warn); built()
    // tells whether memory sufficed.
    MountFs(ArchiveFile &archive, const Settings &s,
            void (*warn)(const char *name, const char *why));
    // The layers in stack order (s.layers names them for the xattrs).
    MountFs(const std::vector<ArchiveFile *> &layers, const Settings &s,
            void (*warn)(const char *name, const char *why));
    ~MountFs() = default;
    bool built() const { return built_; }
    // The layer the stack refused (its deletion list is bad; the library
    // logged why), or -1; then nothing was built.
    int refused_layer() const { return refused_layer_; }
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
    // Reads up to size bytes at off into buf; the count or -EIO. A failure
    // is logged through log_read_error once per cause and mount: once per
    // damaged chunk of a member (the library's message names the chunk),
    // once for an archive file that changed, however many reads meet it.
    ssize_t read(uint64_t ino, uint64_t off, size_t size, char *buf);
    // A symbolic link's target; -EINVAL for anything else.
    int readlink(uint64_t ino, std::string &target) const;
    // The attribute's value into buf (size 0: only its length); -ENODATA,
    // -ERANGE. listxattr: the NUL-separated names, likewise.
    ssize_t getxattr(uint64_t ino, const char *name, char *buf, size_t size) const;
    ssize_t listxattr(uint64_t ino, char *buf, size_t size) const;
    int statfs(struct statvfs *st) const;

    // Reports one failed read (member name, offset, library message).
    void (*log_read_error)(const char *member, uint64_t off, const char *why) = nullptr;

    const Tree &tree() const { return tree_; }

private:
    std::vector<std::pair<std::string, std::string>> xattrs(uint64_t ino) const;
    void fill_stat(uint64_t ino, struct stat *st) const;

    // Whether the cause of a failed read is new (then it is remembered).
    bool first_report(uint32_t layer, orba_fidx fidx, const std::string &why);
    // The metadata of a single archive into extras (false: it has none).
    bool load_extras(TreeExtras &extras) const;
    // A metadata member that cannot be read.
    static void metadata_warning();

    std::vector<ArchiveFile *> layers_;
    std::vector<std::string> layer_paths_;   // for user.orba.layer; empty with one layer
    Tree tree_;
    bool built_ = false;
    int refused_layer_ = -1;
    std::mutex reported_m_;
    std::set<std::tuple<uint32_t, orba_fidx, std::string>> reported_;
    uid_t uid_;
    gid_t gid_;
    std::vector<std::unique_ptr<ReaderPool>> pools_;   // by layer
};

template <class Add>
int MountFs::readdir(uint64_t ino, uint64_t off, Add add) const {
    if (!tree_.valid(ino)) return -ENOENT;
    if (!tree_.is_folder(ino)) return -ENOTDIR;
    const auto [first, end] = tree_.children(ino);
    for (uint64_t i = off; i < end - first + 2; i++) {
        DirEntry e;
        if (i < 2) {
            e = {i == 0 ? "." : "..", i == 0 ? ino : tree_.parent(ino), S_IFDIR, i + 1};
        } else {
            const uint64_t c = first + i - 2;
            e = {tree_.name(c), c, mode_t(tree_.is_folder(c) ? S_IFDIR : tree_.is_link(c) ? S_IFLNK : S_IFREG), i + 1};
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

}  // namespace arcmount

// Entry point of the program; main() only forwards to it.
int arcmount_main(int argc, char **argv);
