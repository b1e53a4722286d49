// SPDX-License-Identifier: BSD-2-Clause
// The one reader of public-key files, for every program's --signer-file:
// the key text on one line (what "arckey new" writes to FILE.pub) or the
// PEM SubjectPublicKeyInfo (what "arckey pem" prints).
#pragma once

#include <cstdint>
#include <string>

#include "orba/orbavfs.h"

namespace orba_cli {

// Public-key files are small; anything longer is no public-key file.
constexpr size_t kMaxPublicKeyFile = 4096;

// true and the key when text, white space around it ignored, is one key
// text or one PEM public key; false otherwise (key untouched).
bool parse_public_key_text(const std::string &text, uint8_t pub[32]);

enum class PublicKeyFileRead { Loaded, Unreadable, Malformed };
// Unreadable: missing, not a regular file or not readable; Malformed: no
// public key in the forms above (also a file above kMaxPublicKeyFile bytes).
PublicKeyFileRead read_public_key_file(const char *path, uint8_t pub[32]);

// read_public_key_file, or the FATAL line and exit status 1:
//   "FATAL: cannot read public key file \"PATH\"\n"
//   "FATAL: no public key in file \"PATH\"\n"
void load_public_key_file(const char *path, uint8_t pub[32]);

// --- the expected signer ------------------------------------------------------

// The signer policy of tester and arcmount for an opened archive: with
// require_signature or an expected key, an archive without a checked
// signature ends the program with "FATAL: archive \"PATH\" is not signed!\n";
// with an expected key, any other signer with "FATAL: archive \"PATH\" is
// signed by another key: TEXT!\n" (TEXT: the signer's key text).
void check_signer_policy(orba_handle wad, const char *path, bool require_signature,
                         const uint8_t *expected);

}  // namespace orba_cli
