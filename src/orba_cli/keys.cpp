// SPDX-License-Identifier: BSD-2-Clause
// Private keys: generation, key files, env:NAME and printing.
#include "keys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "orba/orbawrite.h"
#include "prng.h"
#include "small_file.h"

namespace orba_cli {

// Generates private keys, loads them from a file or an environment variable, and writes and prints
// them. read_private_key picks the source by its "env:" prefix and turns either outcome into a
// KeyRead, which private_key_failure turns into a message and an exit. Loaded key text and file
// bytes pass through temporary strings that are wiped after use. A loaded key has not been through
// orbawr_is_good_privkey, which is applied here only to generated keys.
void generate_private_key(uint8_t key[32]) {
    do {
        prng_fill(key, 32);
    } while (!orbawr_is_good_privkey(key));
}

void generate_signing_key(uint8_t key[32]) {
    // The seed is checked before any key is drawn, so a weak seed leaves key untouched.
    if (!prng_is_seed_strong())
        fatal("FATAL: random seed is not strong enough to generate a signing key!\n");
    generate_private_key(key);
}

KeyFileRead read_key_file(const char *path, uint8_t key[32], KeySize size) {
    std::string bytes;
    // The limit is one byte more than a key, so that a file that is too long can be told from one
    // of exactly 32 bytes.
    switch (read_small_file(path, 33, bytes)) {
        case SmallFileRead::Loaded: break;
        case SmallFileRead::Missing: return KeyFileRead::Missing;
        case SmallFileRead::Unreadable: return KeyFileRead::Unreadable;
    }
    if (bytes.size() < 32 || (size == KeySize::Exactly32 && bytes.size() > 32)) {
        wipe(bytes);
        return KeyFileRead::WrongSize;
    }
    std::memcpy(key, bytes.data(), 32);
    wipe(bytes);
    return KeyFileRead::Loaded;
}

KeyFileWrite write_new_file(const char *path, const void *data, size_t len, unsigned mode) {
    // The mode holds from the start; O_EXCL also refuses to follow a symlink.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return KeyFileWrite::CannotCreate;
    const auto *p = static_cast<const uint8_t *>(data);
    size_t put = 0;
    bool ok = true;
    while (put < len) {
        ssize_t w = write(fd, p + put, len - put);
        // A write interrupted by a signal before it wrote anything is tried again; a short write
        // just advances put, and the loop sends the rest.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        put += (size_t)w;
    }
    // Some file systems report a failed write only at close, so a failure here counts as a failed
    // write.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        // O_EXCL means this call created the file, so the cleanup does not remove a file that was
        // there before the call.
        unlink(path);
        return KeyFileWrite::CannotWrite;
    }
    return KeyFileWrite::Written;
}

KeyFileWrite write_key_file(const char *path, const uint8_t key[32]) {
    return write_new_file(path, key, 32, 0600);
}

void print_key(FILE *out, const char *label, const uint8_t key[32]) {
    char text[46];
    orbawr_z85_encode_key(key, text);
    std::fprintf(out, "%s key: %s\n", label, text);
    std::fputs("  {", out);
    for (int i = 0; i < 32; i++) std::fprintf(out, "0x%02X,", key[i]);
    std::fputs("}\n", out);
}

const char *env_key_name(const char *source) {
    // The result points into source, so it is valid only as long as source is.
    return std::strncmp(source, "env:", 4) == 0 ? source + 4 : nullptr;
}

namespace {

KeyRead decode_env_key(const char *name, uint8_t key[32]) {
    const char *value = std::getenv(name);
    if (value == nullptr) return KeyRead::EnvUnset;
    // Secrets often come with a line end; the key text has no white space.
    std::string text(value);
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // For " ab\n" first is 1 and last is 2, giving substr(1, 2), "ab". Text of white space alone
    // has no first position, and substr would throw on npos, hence the separate case.
    std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    const bool ok = orbawr_z85_decode_key(trimmed.c_str(), key) == 0;
    wipe(text);
    wipe(trimmed);
    return ok ? KeyRead::Loaded : KeyRead::Malformed;
}

}  // namespace

KeyRead read_private_key(const char *source, uint8_t key[32], KeySize size) {
    // Both sources fill this local copy, so the caller's key stays unchanged unless the result is
    // Loaded.
    uint8_t k[32];
    KeyRead r = KeyRead::Unreadable;
    if (const char *name = env_key_name(source)) {
        r = decode_env_key(name, k);
    } else {
        switch (read_key_file(source, k, size)) {
            case KeyFileRead::Loaded: r = KeyRead::Loaded; break;
            case KeyFileRead::Missing: r = KeyRead::Missing; break;
            case KeyFileRead::Unreadable: r = KeyRead::Unreadable; break;
            case KeyFileRead::WrongSize: r = KeyRead::WrongSize; break;
        }
    }
    if (r == KeyRead::Loaded) std::memcpy(key, k, 32);
    std::memset(k, 0, sizeof k);
    return r;
}

void private_key_failure(KeyRead r, const char *source) {
    switch (r) {
        case KeyRead::WrongSize: fatal("FATAL: private key file \"%s\" does not hold 32 bytes\n", source);
        // EnvUnset comes only from an "env:" source, so env_key_name does not return nullptr for
        // it.
        case KeyRead::EnvUnset: fatal("FATAL: environment variable \"%s\" is not set\n", env_key_name(source));
        case KeyRead::Malformed: fatal("FATAL: cannot decode private key from \"%s\"\n", source);
        case KeyRead::Weak: fatal("FATAL: private key from \"%s\" is not good\n", source);
        // These share the message after the switch; the cases above do not fall through, because
        // fatal does not return.
        case KeyRead::Loaded:
        case KeyRead::Missing:
        case KeyRead::Unreadable: break;
    }
    fatal("FATAL: cannot read private key file \"%s\"\n", source);
}

}  // namespace orba_cli
