// SPDX-License-Identifier: BSD-2-Clause
// Keys as arckey takes them, and the fingerprint.
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "arckey.h"
#include "keys.h"
#include "pem.h"
#include "public_key_file.h"
#include "sha256.h"
#include "sign.h"
#include "small_file.h"

namespace arckey {

// Loads, makes and prints keys for the new, pub and pem commands. Each command holds its key in a
// LoadedKey, filled by load_key or, for a new pair, by the generator; the public half is derived
// from the private one unless a public-key file was read. The destructor clears the private bytes
// through a volatile pointer, because the compiler may drop plain writes to an object about to
// end.
LoadedKey::~LoadedKey() {
    volatile uint8_t *p = priv;
    for (size_t i = 0; i < sizeof priv; i++) p[i] = 0;
}

void load_key(const char *source, bool public_ok, LoadedKey &key) {
    // An env:NAME source skips this attempt, as it can only name a private key.
    if (public_ok && !orba_cli::env_key_name(source)) {
        std::string text;
        if (orba_cli::read_small_file(source, orba_cli::kMaxPublicKeyFile + 1, text) ==
                orba_cli::SmallFileRead::Loaded &&
            text.size() <= orba_cli::kMaxPublicKeyFile && orba_cli::parse_public_key_text(text, key.pub)) {
            key.has_private = false;
            return;
        }
        // The text that failed to parse as a public key may be a private key file, so it is wiped
        // before the source is read again as one.
        orba_cli::wipe(text);
    }
    const orba_cli::KeyRead r = orba_cli::read_private_key(source, key.priv, orba_cli::KeySize::Exactly32);
    if (r != orba_cli::KeyRead::Loaded) orba_cli::private_key_failure(r, source);
    // The weak key test comes before the public key is derived, so no caller sees a public half of
    // a refused key.
    if (!orbawr_is_good_privkey(key.priv)) orba_cli::private_key_failure(orba_cli::KeyRead::Weak, source);
    orba_public_key_from_private(key.priv, key.pub);
    key.has_private = true;
}

std::string fingerprint(const uint8_t pub[32]) {
    uint8_t digest[ORBA_SHA256_DIGEST];
    orba_sha256(pub, 32, digest);
    // 32 digest bytes encode to 44 characters, the last a single "=", so 43 are left after the
    // loop.
    std::string b64 = orba_cli::base64(digest, sizeof digest);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

std::string key_text(const uint8_t key[32]) {
    char text[46];
    orba_z85_encode_key(key, text);
    return text;
}

int run_new(int first, int argc, char **argv) {
    const Args a = parse_args("new", first, argc, argv, {}, 1);
    const std::string path = a.operands[0], pub_path = path + ".pub";
    // Neither file may exist; both are made exclusively, so one made by
    // someone else meanwhile is not replaced either.
    for (const std::string &p : {path, pub_path}) {
        // lstat does not follow links, so a symbolic link whose target is gone still counts as
        // existing.
        struct stat st;
        if (lstat(p.c_str(), &st) == 0) fatal("FATAL: \"%s\" exists; arckey never replaces a key\n", p.c_str());
    }
    LoadedKey key;
    orba_cli::generate_signing_key(key.priv);
    orba_public_key_from_private(key.priv, key.pub);
    const std::string line = key_text(key.pub) + "\n";
    switch (orba_cli::write_key_file(path.c_str(), key.priv)) {
        case orba_cli::KeyFileWrite::Written: break;
        case orba_cli::KeyFileWrite::CannotCreate: fatal("FATAL: cannot create private key file \"%s\"\n", path.c_str());
        case orba_cli::KeyFileWrite::CannotWrite: fatal("FATAL: cannot write private key file \"%s\"\n", path.c_str());
    }
    if (orba_cli::write_new_file(pub_path.c_str(), line.data(), line.size(), 0644) !=
        orba_cli::KeyFileWrite::Written) {
        // Without its public file the new private key is removed again; left in place, it would
        // make the next run with the same name stop at the check above.
        unlink(path.c_str());
        fatal("FATAL: cannot write public key file \"%s\"\n", pub_path.c_str());
    }
    std::printf("public key: %s", line.c_str());
    return 0;
}

int run_pub(int first, int argc, char **argv) {
    const Args a = parse_args("pub", first, argc, argv, {{"fingerprint", false}}, 1);
    LoadedKey key;
    load_key(a.operands[0].c_str(), true, key);
    if (a.option("fingerprint"))
        std::printf("%s %s\n", key_text(key.pub).c_str(), fingerprint(key.pub).c_str());
    else
        std::printf("%s\n", key_text(key.pub).c_str());
    return 0;
}

int run_pem(int first, int argc, char **argv) {
    const Args a = parse_args("pem", first, argc, argv, {{"private", true}}, 1);
    const std::string *out = a.option("private");
    LoadedKey key;
    // With --private only a private key will do, since a public-key file would leave nothing to
    // write to OUT.
    load_key(a.operands[0].c_str(), out == nullptr, key);
    if (out) {
        std::string text = orba_cli::private_key_pem(key.priv);
        const orba_cli::KeyFileWrite w = orba_cli::write_new_file(out->c_str(), text.data(), text.size(), 0600);
        // The wipe comes before the result is looked at, because fatal does not return and the PEM
        // text would stay in memory.
        orba_cli::wipe(text);
        switch (w) {
            case orba_cli::KeyFileWrite::Written: break;
            case orba_cli::KeyFileWrite::CannotCreate:
                fatal("FATAL: cannot create \"%s\" (it must not exist)\n", out->c_str());
            case orba_cli::KeyFileWrite::CannotWrite: fatal("FATAL: cannot write \"%s\"\n", out->c_str());
        }
    }
    std::fputs(orba_cli::public_key_pem(key.pub).c_str(), stdout);
    return 0;
}

}  // namespace arckey
