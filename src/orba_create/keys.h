// SPDX-License-Identifier: BSD-2-Clause
// Private keys for arcmake: generation, key files and printing.
#pragma once

#include <cstdint>
#include <cstdio>

namespace arcmake {

// A fresh private key that orbawr_is_good_privkey accepts (repeats prng_fill
// until it does).
void generate_private_key(uint8_t key[32]);

enum class KeyFileRead { Loaded, Missing, Unreadable };
// Loaded: the first 32 bytes of an existing file; Missing: the path does not
// exist (ENOENT); Unreadable: it exists but is not a regular file (a FIFO is
// never waited on), cannot be opened or holds fewer than 32 bytes.
KeyFileRead read_key_file(const char *path, uint8_t key[32]);

enum class KeyFileWrite { Written, CannotCreate, CannotWrite };
// Creates a new key file exclusively (O_CREAT|O_EXCL, mode 0600, never
// truncates an existing file) and writes the 32 bytes; on a failed write the
// new file is removed.
KeyFileWrite write_key_file(const char *path, const uint8_t key[32]);

// "%s key: %s\n" with the label and the key text, then "  {" + "0x%02X," per
// byte + "}\n".
void print_key(FILE *out, const char *label, const uint8_t key[32]);

}  // namespace arcmake
