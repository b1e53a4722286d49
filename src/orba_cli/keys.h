// SPDX-License-Identifier: BSD-2-Clause
// Private keys of the programs that sign: generation (with the weak-seed
// refusal), key files, the env:NAME source and printing.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orba_cli {

// A fresh private key that orbawr_is_good_privkey accepts (repeats prng_fill
// until it does).
void generate_private_key(uint8_t key[32]);

// generate_private_key for a key that signs: a weak seed (the system's random
// source failed) ends the program with "FATAL: random seed is not strong
// enough to generate a signing key!".
void generate_signing_key(uint8_t key[32]);

// How many bytes a key file must hold: at least 32 (the first 32 are the
// key, as arcmake's -k file reads it) or exactly 32.
enum class KeySize { AtLeast32, Exactly32 };

enum class KeyFileRead { Loaded, Missing, Unreadable, WrongSize };
// Loaded: the key of an existing regular file; Missing: the path does not
// exist (ENOENT); Unreadable: it exists but is not a regular file (a FIFO is
// never waited on) or cannot be opened or read; WrongSize: it holds fewer
// than 32 bytes, or (Exactly32) more. key is written only when Loaded.
KeyFileRead read_key_file(const char *path, uint8_t key[32], KeySize size = KeySize::AtLeast32);

enum class KeyFileWrite { Written, CannotCreate, CannotWrite };
// Creates a new file exclusively (O_CREAT|O_EXCL, never truncates or follows
// a symbolic link) with the given mode and writes the len bytes; on a failed
// write the new file is removed.
KeyFileWrite write_new_file(const char *path, const void *data, size_t len, unsigned mode);
// write_new_file of the 32 key bytes with mode 0600.
KeyFileWrite write_key_file(const char *path, const uint8_t key[32]);

// "%s key: %s\n" with the label and the key text, then "  {" + "0x%02X," per
// byte + "}\n".
void print_key(FILE *out, const char *label, const uint8_t key[32]);

// --- key sources: a key file or env:NAME ------------------------------------

// "env:NAME" names the environment variable NAME, which holds the private
// key text (surrounding white space ignored); anything else is a key file.
// Returns NAME, or nullptr for a file.
const char *env_key_name(const char *source);

enum class KeyRead { Loaded, Missing, Unreadable, WrongSize, EnvUnset, Malformed, Weak };
// The private key of a source: read_key_file's results for a file; EnvUnset
// when the variable is not set, Malformed when its text does not decode.
// key is written only when Loaded. (Weak is the caller's verdict after
// orbawr_is_good_privkey.)
KeyRead read_private_key(const char *source, uint8_t key[32], KeySize size);

// The FATAL line of a failed read_private_key, then exit status 1. Never
// shows the key or the variable's text:
//   Missing, Unreadable: "FATAL: cannot read private key file \"SOURCE\"\n"
//   WrongSize: "FATAL: private key file \"SOURCE\" does not hold 32 bytes\n"
//   EnvUnset: "FATAL: environment variable \"NAME\" is not set\n"
//   Malformed: "FATAL: cannot decode private key from \"SOURCE\"\n"
//   Weak: "FATAL: private key from \"SOURCE\" is not good\n"
[[noreturn]] void private_key_failure(KeyRead r, const char *source);

}  // namespace orba_cli
