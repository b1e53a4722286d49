// SPDX-License-Identifier: BSD-2-Clause
// The options of a program that writes an archive (arcmake, arcmerge): the
// key (-k and its sub-commands), the texts (-A, -T, -C, -c), the signing
// decision, the directory checks and the key lines at the end. Every check
// is made when its option is met, with arcmake's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "orba/orbawrite.h"

namespace orba_cli {

// Key state: no key option, a key that signs, a key with signing turned off.
constexpr int kKeyNone = 0;
constexpr int kKeySign = 1;
constexpr int kKeyNoSign = -1;

constexpr size_t kMaxComment = 65535;
constexpr size_t kMaxAuthorTitle = 127;

struct ArchiveOptions {
    int key_state = kKeyNone;
    uint8_t key[32] = {};
    bool print_keys = false;
    std::optional<std::string> comment;
    std::optional<std::string> comment_file;
    std::optional<std::string> key_file;  // -k file
    bool key_file_missing = false;        // to be made once parsing is done
    std::optional<std::string> key_env;   // -k load env:NAME: "env:NAME"
    std::optional<std::string> author;
    std::optional<std::string> title;
};

// The value of -k; idx already points past it ("file" and "load" consume
// one more word).
void key_command(const std::string &cmd, int &idx, int argc, char **argv, ArchiveOptions &o);
// -c FILE, -C TEXT, -A TEXT, -T TEXT.
void comment_file_option(const std::string &name, ArchiveOptions &o);
void comment_option(const std::string &text, ArchiveOptions &o);
void author_option(const std::string &text, ArchiveOptions &o);
void title_option(const std::string &text, ArchiveOptions &o);

// After the loop: -k print with a key from the environment stops the run.
void check_key_print(const ArchiveOptions &o);
// After the output check: makes the key of a missing -k file and writes it.
void finish_archive_options(ArchiveOptions &o);

// The signing decision: flags for orbawr_new_archive, and the key in o.key.
// Without a key option the archive is unsigned; under SOURCE_DATE_EPOCH
// (reproducible) make_reproducible_key(o.key) gives its key, else a random
// one.
template <class MakeKey>
uint32_t signing_flags(ArchiveOptions &o, bool reproducible, MakeKey &&make_reproducible_key);
uint32_t signing_flags_with_key(ArchiveOptions &o);  // a key option was given
void random_unsigned_key(ArchiveOptions &o);

template <class MakeKey>
uint32_t signing_flags(ArchiveOptions &o, bool reproducible, MakeKey &&make_reproducible_key) {
    if (o.key_state != kKeyNone) return signing_flags_with_key(o);
    if (reproducible)
        make_reproducible_key(o.key);
    else
        random_unsigned_key(o);
    return ORBAWR_NEW_DONT_SIGN;
}

// The epoch the environment gives; none when SOURCE_DATE_EPOCH is unset.
// A value that is not a whole number of seconds from 0 to 2^63 - 1 (digits
// only) ends the program with a FATAL line.
std::optional<int64_t> read_source_date_epoch();

// orbawr_check_dir's answer as a FATAL line (nothing for 0).
void check_directory(const orbawr_archive *wad);
// -k print's lines after the directory is written (a key option given).
void print_used_keys(const ArchiveOptions &o, const uint8_t pubkey[32]);

// Two paths name one file: the same device and inode, or, when neither
// exists yet, the same name in the same folder.
bool same_file(const std::string &a, const std::string &b);

}  // namespace orba_cli
