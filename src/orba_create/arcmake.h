// SPDX-License-Identifier: BSD-2-Clause
// arcmake: packs a directory tree, or the files a list file names, into one
// ORBA archive.
//
// The pieces every part of the program uses: the option matcher, the
// settings the command line fills and the console. The file list
// (file_list.h), the output file (atomic_output.h) and the packing path
// (packer.h) have headers of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive_options.h"
#include "cli.h"
#include "keys.h"

// Entry point of the program; main() only forwards to it.
int arcmake_main(int argc, char **argv);

namespace arcmake {

// --- option matcher ---------------------------------------------------------

// Value modes of check_arg: no value, or a value that must be there.
using orba_cli::arg_value;
using orba_cli::kArgNoValue;
using orba_cli::kArgRequired;

// arcmake's command line: a required value given as a separate word is
// always the next word, whatever it begins with; internal checks exit (so
// the exit handler still removes a partial archive); "--" is a word like
// any other.
inline constexpr orba_cli::OptionSyntax kOptionSyntax{orba_cli::SeparateValue::next_word,
                                                      orba_cli::assert_fail_exit, false};

// --- settings ---------------------------------------------------------------

// Key state: no key option, a key that signs, a key with signing turned off.
using orba_cli::kKeyNone;
using orba_cli::kKeyNoSign;
using orba_cli::kKeySign;

// The key and texts (orba_cli::ArchiveOptions; the comment is absent after
// parsing when empty), and arcmake's own settings.
struct Settings : orba_cli::ArchiveOptions {
    std::optional<std::string> out;
    std::string prefix;                  // cleaned, possibly empty
    std::optional<std::string> prefix_arg;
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
    std::optional<std::string> patch_from;  // --patch-from: only what differs from this archive
    std::optional<std::string> update_from;  // --update-from: copy what is unchanged from this archive
    bool checksum = false;               // --checksum: compare contents, not times
    std::optional<uint64_t> split_size;  // --split-size: a set of archives, each below it
};

// -q: stdout carries only the key lines.
inline bool quiet(const Settings &s) { return s.verbosity < 0; }

extern const char kUsageText[];

using orba_cli::kMaxAuthorTitle;
using orba_cli::kMaxComment;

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

}  // namespace arcmake
