// SPDX-License-Identifier: BSD-2-Clause
// arcmake's file list: the members to pack, from a directory scan or a list
// file, sorted by member name, and the writer's checks of their names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arcmake.h"
#include "atomic_output.h"

namespace arcmake {

constexpr int64_t kMaxFileSize = 0x3FFFFFFF;

// What a node of the list stands for. Folders and links come only with -P
// and go into the metadata member, not into members of their own.
enum class NodeKind : uint8_t { file, folder, link };

struct FileNode {
    FileNode() = default;
    FileNode(std::string disk, std::string member, int32_t file_size = 0, int64_t file_mtime = 0)
        : disk_path(std::move(disk)), member_name(std::move(member)), size(file_size), mtime(file_mtime) {}

    std::string disk_path;    // used to open the file
    std::string member_name;  // handed to the writer
    int32_t size = 0;         // when found
    int64_t mtime = 0;        // when found
    NodeKind kind = NodeKind::file;
    uint16_t mode = 0;        // -P: the permission bits (0777)
    std::string target;       // a link's target
    // The bytes of a member the program makes (the metadata), not a file.
    std::shared_ptr<const std::string> data;
    // --update-from: the older archive's member whose chunk records this
    // one copies instead of being packed; -1: packed.
    int32_t old_member = -1;
};

using orba_cli::FileId;

// What the scan leaves out besides the files below: --exclude masks,
// names beginning with "." unless --hidden, and -v's report of each.
struct ScanRules {
    std::vector<std::string> excludes;
    bool hidden = false;
    bool verbose = false;
    bool skip_bad_names = false;  // an overlong list-file line is skipped
    bool preserve = false;        // -P: links are not followed, folders are kept
    unsigned skipped = 0;         // files --skip-bad-names left out so far
};

struct FileList {
    std::vector<FileNode> nodes;
    ScanRules rules;
    // Files never packed: the archive being written and the one it replaces.
    std::vector<FileId> excluded;
    // The private key file: never packed, and a list file naming it is
    // refused.
    std::optional<FileId> key_file;
    // The least the directory of these members takes: its header, and
    // member_directory_bytes for each. Collecting stops with a FATAL message
    // once it passes the writer's limit.
    uint64_t directory_bytes = 8 + 4;
};

// The least a member takes in the directory: its file entry, a chunk entry
// per chunk of size bytes, and its stored name (the name the writer will
// store is never shorter than this counts).
uint64_t member_directory_bytes(const std::string &member_name, int64_t size);

// Adds the regular files below dir (its files first, then its
// subdirectories'), skipping names that begin with "." and directories that
// are already being scanned further up (links back into the tree), and the
// excluded files and the key file.
void scan_dir(FileList &list, const std::string &dir, const std::string &prefix);

// Adds the regular files a list file names, one per line; a line naming
// the key file ends the program with a FATAL message.
void read_list_file(FileList &list, const std::string &name, const std::string &prefix);

// The tree options' part of the scan: the masks of --exclude and the
// patterns of the --exclude-from files (a FATAL line for an empty or
// malformed one, or a file that cannot be read).
void add_exclude_pattern(Settings &s, const std::string &pattern);
void read_exclude_file(Settings &s, const std::string &name);
// path (below the source, "/" between parts) is excluded by a mask; a
// folder (is_dir) is also tried as "path/", so that "docs/" takes the folder.
bool excluded_by_mask(const ScanRules &rules, const std::string &path, bool is_dir);
// -v's line for a path left out; "why" says what left it out.
void report_left_out(const ScanRules &rules, const std::string &path, const char *why);

// After the sort: --skip-bad-names drops the names the writer would refuse
// and --on-collision=skip every name equal to another but for letter case
// (under the writer's folding) except the first in byte order, each with a
// WARNING line. Returns how many were dropped; without either option
// nothing changes and the names check fails as before.
unsigned drop_refused_names(std::vector<FileNode> &nodes, const Settings &s);

// With --hidden or -P: a name in the folder the toolset reserves for its own
// members (which new readers hide) ends the run before anything is packed.
void check_reserved_names(const std::vector<FileNode> &nodes);

// -P, after the names check: replaces the folders and links of the sorted
// list by the metadata member (every node's mode, link and folder), put in
// its sorted place.
void add_metadata_member(std::vector<FileNode> &nodes, const Settings &s);

// Puts a member the program makes into its sorted place in the list.
void insert_sorted(std::vector<FileNode> &nodes, FileNode node);

// Byte order after folding "A".."Z" to lower case; a prefix sorts first
// (orbawr_compare_member_names).
int compare_member_names(const std::string &a, const std::string &b);

// Stable sort by member name, then a consistency walk.
void sort_file_list(std::vector<FileNode> &nodes);

// Puts every member name, in list order, through the writer's checks
// without packing anything. Each name the writer refuses (a duplicate under
// case folding, a character or length it cannot store) gets the writer's
// messages, as the packing would print them; then the program ends with
// "\nFATAL: cannot create file" naming the first refused file.
void check_member_names(const std::vector<FileNode> &nodes);

}  // namespace arcmake
