// SPDX-License-Identifier: BSD-2-Clause
// arcmake: packs a directory tree, or the files a list file names, into one
// ORBA archive.
//
// The program's pieces, shared between the files of arcmake_core and open to
// the tests: the option matcher, the settings the command line fills, the
// console callbacks, the file list, the output file and the packing loop.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "keys.h"
#include "orba/orbawrite.h"

// Entry point of the program; main() only forwards to it.
int arcmake_main(int argc, char **argv);

namespace arcmake {

// --- option matcher ---------------------------------------------------------

// Value modes of check_arg: no value, or a value that must be there.
using orba_cli::arg_value;
using orba_cli::kArgNoValue;
using orba_cli::kArgRequired;

// Returns 1 and advances idx past the option (and its value) when argv[idx]
// is the option with short letter shortc (0 for none) or long name longname;
// returns 0 and leaves idx alone otherwise. A required value given as a
// separate word is always the next word, whatever it begins with. A value
// given to a flag, or a missing value, ends the program with a FATAL message.
inline int check_arg(int &idx, char shortc, const char *longname, int mode, int argc,
                     char **argv) {
    return orba_cli::check_arg(idx, shortc, longname, mode, argc, argv,
                               orba_cli::SeparateValue::next_word, orba_cli::assert_fail_exit);
}

// --- settings ---------------------------------------------------------------

// Key state: no key option, a key that signs, a key with signing turned off.
constexpr int kKeyNone = 0;
constexpr int kKeySign = 1;
constexpr int kKeyNoSign = -1;

struct Settings {
    std::optional<std::string> out;
    std::string prefix;                  // cleaned, possibly empty
    std::optional<std::string> prefix_arg;
    int key_state = kKeyNone;
    uint8_t key[32] = {};
    bool print_keys = false;
    std::optional<std::string> comment;  // absent after parsing when empty
    std::optional<std::string> comment_file;
    std::optional<std::string> key_file;  // -k file
    bool key_file_missing = false;        // to be made once parsing is done
    std::optional<std::string> author;
    std::optional<std::string> title;
    bool force_fat = false;
    bool block_index = false;  // --index: a block index after the directory
    int threads = 0;  // -j; after parsing 1..256 (the default filled in)
    std::optional<int64_t> source_date_epoch;  // SOURCE_DATE_EPOCH, when set
    std::optional<std::string> log_file;  // kept, never written
    std::optional<std::string> source;
    int compression_level = 3;           // handed to the writer for every member
    bool stdout_is_tty = false;          // progress lines are rewritten in place
    // Tree options; none given: the scan and checks of old.
    std::vector<std::string> excludes;   // --exclude, --exclude-from: masks
    std::vector<std::string> exclude_files;  // --exclude-from names (never the output)
    bool hidden = false;                 // --hidden: names beginning with "." too
    bool skip_collisions = false;        // --on-collision=skip
    bool skip_bad_names = false;         // --skip-bad-names
    int verbosity = 0;                   // -q: -1, -v: 1
    bool preserve = false;               // -P: modes, links and folders in the metadata member
};

// -q: stdout carries only the key lines.
inline bool quiet(const Settings &s) { return s.verbosity < 0; }

extern const char kUsageText[];

constexpr size_t kMaxComment = 65535;
constexpr size_t kMaxAuthorTitle = 127;

// Parses argv[1..argc-1] into s and runs the checks after the loop (source,
// output, empty comment, prefix cleaning). Problems end the program with a
// FATAL message; -h prints the usage text and ends it with status 0.
void parse_command_line(int argc, char **argv, Settings &s);

// Strips a leading "/" and "./" parts after turning "\" into "/"; any other
// leading "." ends the program with "FATAL: bad name", unless dot_names
// (--hidden) lets a name begin with "." (a leading ".." part stays refused).
std::string clean_leading_part(const std::string &text, bool dot_names = false);

// Key generation for "-k new", a missing key file, and the implicit key of
// an unsigned archive (a weak seed is fatal for a signing key), key files
// and printing: shared with arckey.
using orba_cli::generate_private_key;
using orba_cli::generate_signing_key;
using orba_cli::KeyFileRead;
using orba_cli::KeyFileWrite;
using orba_cli::print_key;
using orba_cli::read_key_file;
using orba_cli::write_key_file;

// --- console ----------------------------------------------------------------

// Flushes stdout, prints the text to stderr and exits with status 1.
using orba_cli::fatal;

// The program's own internal checks: report and exit with status 1 (so the
// exit handler still removes a partial archive).
#define ARCMAKE_ASSERT(cond) \
    ((cond) ? (void)0 : ::orba_cli::assert_fail_exit(__FILE__, __LINE__, __func__, #cond))

// Milliseconds of the monotonic clock; only differences mean anything.
using orba_cli::ms_clock;

// --- file list --------------------------------------------------------------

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
};

// Identity of a file on disk.
struct FileId {
    dev_t dev;
    ino_t ino;
};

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

// --- output file ------------------------------------------------------------

// Refuses an output path that is a directory, a link or anything but a
// regular file the user may write, then creates the temporary archive in
// the output's folder (unnamed where the system allows it) and installs the
// exit handler that removes it unless the run succeeds. Adds the identities
// of the temporary file and of an existing output file to excluded.
void create_output(const std::string &path, std::vector<FileId> &excluded);
// The output path must be absent or a regular file (a link is refused).
void check_output_path();
// The writer's stream over the temporary file.
orbawr_ostream *output_stream();
// Flushes the temporary file to disk, gives it the replaced archive's
// permissions (and, for root, its owner and group), names it if it has no
// name yet, closes it and renames it over the output path.
void commit_output();
// Test builds of the program: always use the named temporary file.
void use_named_temporary_for_testing();

// --- packing ----------------------------------------------------------------

struct Totals {
    uint64_t packed = 0;
    uint64_t unpacked = 0;
};

// packed * 100 / unpacked, or 100 for nothing unpacked.
int ratio_percent(uint64_t packed, uint64_t unpacked);

// A text of more than 63 bytes as "..." and its last 60 bytes. The result
// lives in one of four rotating buffers.
const char *shorten_for_display(const std::string &text);

// Packs every file of the list in order with the progress display; each
// node's strings are released once its file is packed.
void pack_all(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s, Totals &totals);

// The steps of one member, shared by pack_all and the parallel packer, in
// the order they come: the member's line, opening the file, the member in
// the archive, progress while its data goes in, the finish and the ratio at
// the end of the line. The FATAL ends name the file.
void show_member_line(unsigned i, unsigned count, const Totals &totals, const FileNode &node,
                      const Settings &s);
// not_regular: the path no longer holds a regular file; the member is then
// skipped (report_skipped) and the run goes on. Every other failure ends it.
enum class OpenFailure { none, open, stat, not_regular, too_big };
// The file opened for reading (without blocking on a FIFO) and its status;
// null and why on failure.
FILE *open_member_file(const FileNode &node, struct stat &st, OpenFailure &why);
[[noreturn]] void open_failed(const FileNode &node, OpenFailure why);
void report_skipped(const FileNode &node);
// After the end of the data: no read failed and the file is still what was
// opened (same size and time, bytes_read bytes), so nothing is stored torn.
bool read_whole(FILE *in, const struct stat &st, uint64_t bytes_read);
// orbawr_create_file at the program's level with the file's time.
int32_t create_member(orbawr_archive *wad, const FileNode &node, const struct stat &st, const Settings &s);
// The "[read%] (ratio%)" suffix of a terminal, redrawn as data goes in.
struct MemberProgress {
    MemberProgress(int64_t file_size, bool tty);
    void update(const orbawr_archive *wad, int32_t fd);
    int64_t size;
    uint64_t start;
    uint64_t suffix_time = 0;
    uint32_t mark = 0;
    bool tty;  // redraw the suffix at all
};
[[noreturn]] void read_failed(const FileNode &node);
[[noreturn]] void write_failed(const FileNode &node);
// Flushes and registers the member and counts it in totals; its packed size.
uint32_t finish_member(orbawr_archive *wad, int32_t fd, const FileNode &node, Totals &totals);
// The end of the member's line: its ratio, or nothing for a skipped member.
void show_member_done(const FileNode &node, std::optional<uint32_t> packed, const Settings &s);

}  // namespace arcmake
