// SPDX-License-Identifier: BSD-2-Clause
// Public-key files: the key text or PEM.
#include "public_key_file.h"

#include <cstring>

#include "cli.h"
#include "orba/orbavfs.h"
#include "pem.h"
#include "small_file.h"

namespace orba_cli {

bool parse_public_key_text(const std::string &text, uint8_t pub[32]) {
    // The decoder below takes a C string and would see only the part before a NUL, so such text is
    // refused whole.
    if (text.find('\0') != std::string::npos) return false;
    // Any BEGIN marker commits the text to the PEM parser; there is no second try as key text when
    // that fails.
    if (text.find("-----BEGIN") != std::string::npos) return parse_public_key_pem(text, pub);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t\r\n");
    return orba_z85_decode_key(text.substr(first, last - first + 1).c_str(), pub) == 0;
}

PublicKeyFileRead read_public_key_file(const char *path, uint8_t pub[32]) {
    std::string text;
    // Asking for one byte above the limit makes an oversized file show: 4096 bytes pass the size
    // test, while 4097 are read and refused as Malformed. A missing file counts as Unreadable
    // here.
    if (read_small_file(path, kMaxPublicKeyFile + 1, text) != SmallFileRead::Loaded)
        return PublicKeyFileRead::Unreadable;
    if (text.size() > kMaxPublicKeyFile || !parse_public_key_text(text, pub))
        return PublicKeyFileRead::Malformed;
    return PublicKeyFileRead::Loaded;
}

void load_public_key_file(const char *path, uint8_t pub[32]) {
    switch (read_public_key_file(path, pub)) {
        case PublicKeyFileRead::Loaded: return;
        case PublicKeyFileRead::Unreadable: fatal("FATAL: cannot read public key file \"%s\"\n", path);
        case PublicKeyFileRead::Malformed: fatal("FATAL: no public key in file \"%s\"\n", path);
    }
}

void check_signer_policy(orba_handle wad, const char *path, bool require_signature,
                         const uint8_t *expected) {
    // An expected key alone is enough to demand a signature, even when require_signature is false.
    if (!require_signature && expected == nullptr) return;
    uint8_t key[32];
    // The order matters: key is filled by the last call, and the comparison below reads it only
    // once all three have succeeded.
    if (!orba_has_pubkey(wad) || !orba_is_authenticated(wad) || orba_get_pubkey(wad, key) != 0)
        fatal("FATAL: archive \"%s\" is not signed!\n", path);
    if (expected && std::memcmp(expected, key, sizeof key) != 0) {
        char text[46];
        orba_z85_encode_key(key, text);
        fatal("FATAL: archive \"%s\" is signed by another key: %s!\n", path, text);
    }
}

}  // namespace orba_cli
