// SPDX-License-Identifier: BSD-2-Clause
// Who signed the archive: the built-in names of known public keys, and the
// signer policy of --require-signature and --signer.
#include <cstring>

#include "public_key_file.h"
#include "tester.h"

namespace tester {

namespace {

struct KnownSigner {
    uint8_t pubkey[32];
    const char *name;
};

// The public key of the first Ed25519 test vector of RFC 8032. Its private
// key is published there, so the name says that anyone can sign as it.
constexpr KnownSigner kKnownSigners[] = {
    {{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
      0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a},
     "RFC 8032 test key 1 (public test key, anyone can sign with it)"},
};

}  // namespace

const char *known_signer_name(const uint8_t key[32]) {
    for (const KnownSigner &k : kKnownSigners)
        if (std::memcmp(k.pubkey, key, sizeof k.pubkey) == 0) return k.name;
    return nullptr;
}

void check_signer_policy(orba_handle wad, const Settings &s, const char *path) {
    orba_cli::check_signer_policy(wad, path ? path : s.input->c_str(), s.require_signature,
                                  s.signer ? s.signer->data() : nullptr);
}

}  // namespace tester
