// SPDX-License-Identifier: BSD-2-Clause
// arckey: keys for signing archives (making them, their public forms) and
// checks of signed archives that release pipelines need.
//
// The program's pieces, shared between the files of arckey_core and open to
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "orba/orbavfs.h"
#include "orba/orbawrite.h"

// Entry point of the program; main() only forwards to it.
int arckey_main(int argc, char **argv);

namespace arckey {

using orba_cli::fatal;

// --- command words ------------------------------------------------------------

// The words after the command: its operands and its options, each option
// with its value ("--name VALUE" or "--name=VALUE").
struct Args {
    const char *command;
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // name, value
    // The value of option name, or nullptr when it was not given.
    const std::string *option(const char *name) const;
};

// An option a command takes; takes_value false for a flag.
struct OptionSpec {
    const char *name;  // without the leading "--"
    bool takes_value;
};

// Splits argv[first..argc) for the command: "-h" or "--help" prints the
// usage text and ends the program with status 0; "--" ends the options; an
// unknown option, a flag with a value, a missing value, a repeated option or
// an operand count other than operands end the program with a FATAL line.
Args parse_args(const char *command, int first, int argc, char **argv,
                const std::vector<OptionSpec> &specs, size_t operands);

// --- commands -----------------------------------------------------------------

struct Command {
    const char *name;
    const char *usage;  // its lines of the usage text
    int (*run)(int first, int argc, char **argv);
};

// The command table, in the order of the usage text; a new command is one
// more row and its run function.
extern const Command kCommands[];
extern const size_t kCommandCount;

// Prints the usage text, built from the table, on stdout.
void print_usage();

int run_new(int first, int argc, char **argv);
int run_pub(int first, int argc, char **argv);
int run_pem(int first, int argc, char **argv);
int run_verify(int first, int argc, char **argv);
int run_manifest(int first, int argc, char **argv);
int run_range(int first, int argc, char **argv);
int run_index(int first, int argc, char **argv);

// --- keys ---------------------------------------------------------------------

// A key as a command takes it: a private key (key file or env:NAME), or a
// public-key file (key text or PEM), which gives the public key only.
struct LoadedKey {
    bool has_private = false;
    uint8_t priv[32] = {};
    uint8_t pub[32] = {};
    ~LoadedKey();
};

// Loads source or ends the program with the FATAL line of
// orba_cli::private_key_failure (an unreadable, wrong-sized, malformed or
// weak key). public_ok: a public-key file is accepted too.
void load_key(const char *source, bool public_ok, LoadedKey &key);

// The key text of a 32-byte key.
std::string key_text(const uint8_t key[32]);

// "SHA256:" and the base64 (no "=" padding) of the SHA-256 of the 32 public
// key bytes: 50 characters.
std::string fingerprint(const uint8_t pub[32]);

// --- archives -----------------------------------------------------------------

// An opened archive, closed with the object.
struct OpenedArchive {
    orba_handle wad = nullptr;
    ~OpenedArchive();
};

// Opens path (flags as orba_open_archive takes them) or ends the program
// with one FATAL line: "FATAL: \"PATH\": MESSAGE\n" with the reader's
// message, or "FATAL: cannot open \"PATH\" (REASON)\n" when there is none
// (REASON: orba_error_name). The library logs nothing.
void open_archive(const char *path, uint32_t flags, OpenedArchive &a);

// One line of "sha256sum" output for a member: the 64 hex digits, two
// spaces and the name; a name holding a backslash, a line feed or a carriage
// return is written with "\\", "\n" and "\r" in their place and the line
// begins with a backslash, as sha256sum writes it.
std::string manifest_line(const uint8_t digest[32], const std::string &name);

}  // namespace arckey
