// SPDX-License-Identifier: BSD-2-Clause
// tester: lists, tests and extracts the members of an ORBA archive.
//
// The program's pieces, shared between the files of tester_core and open to
// the tests: the option matcher, the settings the command line fills, the
// console callbacks, the clock and the number formatter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "orba/orbavfs.h"

// Entry point of the program; main() only forwards to it.
int tester_main(int argc, char **argv);

namespace tester {

// --- option matcher ---------------------------------------------------------

using orba_cli::arg_value;
using orba_cli::kArgNoValue;
using orba_cli::kArgOptional;
using orba_cli::kArgRequired;

// tester's command line: a value given as a separate word never begins
// with "-"; internal checks abort; "--" ends the options.
inline constexpr orba_cli::OptionSyntax kOptionSyntax{orba_cli::SeparateValue::undashed_next_word,
                                                      orba_cli::assert_fail_abort, true};

// --- settings ---------------------------------------------------------------

enum class Command { none = 0, test = 1, list = 2, extract = 3 };

struct Settings {
    Command command = Command::none;
    std::vector<std::string> masks;   // order has no meaning
    bool select_all = false;
    std::optional<std::string> input;
    // --layer, in the order given: archives stacked over the input, a
    // later one's members hiding an earlier one's.
    std::vector<std::string> layers;
    std::optional<std::string> destdir;
    bool overwrite = false;
    bool timing = false;
    // A damaged block index is reported and the whole file checked instead:
    // tester's work is to check what it can, and the whole-file check is as
    // strong as the index. --full-check ignores any index.
    uint32_t open_flags = ORBA_OPEN_INDEX_FALLBACK;
    int quiet_level = 0;            // -q, once per occurrence
    bool debug_buffering = false;   // trace chunk reads and evictions
    int threads = 0;                // -j; 0: the default
    bool terminal = false;          // standard output is a terminal: texts escaped
    bool require_signature = false; // --require-signature
    std::optional<std::array<uint8_t, 32>> signer;  // --signer: the one accepted key
    bool to_stdout = false;         // -O: extracted bytes on standard output
    bool json = false;              // --json: one document in place of the listing
    bool require_match = false;     // --require-match: every mask selects a member
    bool show_signer = false;       // --show-signer
    bool unsafe_links = false;      // --unsafe-links: -P links made wherever they point
    uint64_t offset = 0;            // --offset N: where the archive starts in the file
    bool offset_given = false;
    // With -O or --json: the real standard output, which carries the data
    // alone; stdout itself then writes to standard error.
    FILE *data_out = nullptr;
};

// With -O or --json, moves standard output aside into s.data_out and points
// stdout at standard error, so that every line the program prints goes there.
void take_stdout_for_data(Settings &s);
// Flushes s.data_out; a failed write ends the run with a FATAL line.
void check_data_out(const Settings &s);

extern const char kUsageText[];

// Parses argv[1..argc-1] into s, running every check of the command line.
// Problems end the program with a FATAL message (or the usage text).
void parse_command_line(int argc, char **argv, Settings &s);

// Opens the archive and carries out the command; returns the exit status.
int run_command(Settings &s);

// --- signers -----------------------------------------------------------------

// The built-in display name of a known signer's public key, or nullptr.
const char *known_signer_name(const uint8_t key[32]);

// Refuses, with a FATAL message and status 1, an archive that breaks the
// signer policy of the settings: with --require-signature or --signer an
// archive without a checked signature, with --signer any other signer.
// path: the archive's name in the message (default: the -i archive).
void check_signer_policy(orba_handle wad, const Settings &s, const char *path = nullptr);

// --- member selection -------------------------------------------------------

// Marks in selected (file count + 1 entries) the members the masks select,
// by wildcard match and by exact name; returns how many distinct ones. A
// mask that cannot be normalized is skipped with a warning on stderr.
// per_mask (when not null) receives, for each mask, how many members it
// selected by itself.
// visible (when not null): by member, 0 for one a stack hides, which is
// never selected.
orba_uint select_members(orba_handle wad, const std::vector<std::string> &masks,
                         std::vector<uint8_t> &selected, std::vector<orba_uint> *per_mask = nullptr,
                         const std::vector<uint8_t> *visible = nullptr);

// Member i's packed size as the reader library defines it (orba_stat: its
// chunk records' payloads, without their CRC-32 slots).
uint64_t member_packed_size(orba_handle wad, orba_fidx i);

// --- console ----------------------------------------------------------------

// Prints "FATAL..." style text to stderr and exits with status 1.
using orba_cli::fatal;

// The program's own internal assertions: report and abort.
#define TESTER_ASSERT(cond) \
    ((cond) ? (void)0 : orba_cli::assert_fail_abort(__FILE__, __LINE__, __func__, #cond))

// Checks the library's name normalization on fixed inputs; a difference is an
// internal assertion.
void normalization_self_check();

// --- clock and display formatting ------------------------------------------------------

// Milliseconds of the monotonic clock; only differences mean anything.
using orba_cli::ms_clock;

// Decimal text with "," between groups of three digits. The text lives in one
// static buffer: print it before formatting the next number.
const char *format_number(uint32_t n);

// "%d min, %d.%03d sec" fields of an elapsed time: the minutes, the whole
// seconds (not the remainder after the minutes) and the thousandths.
struct Elapsed {
    unsigned long long min, sec, msec;
};
Elapsed split_elapsed(uint64_t ms);

// An archive's text (member, group name, author, title, comment) as shown
// when standard output is a terminal: C1 controls, bidirectional controls
// and zero-width characters become a backslash, "u" and four hex digits
// (the way ls quotes names), so that a name cannot pass for another one.
std::string terminal_text(const char *text);

// Prints head, the elapsed time ms as "%llu min, %llu.%03llu sec", then tail.
void print_elapsed(const char *head, uint64_t ms, const char *tail);

}  // namespace tester
