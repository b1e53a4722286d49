// SPDX-License-Identifier: BSD-2-Clause
// Keys from the system's random source, and the public key of a private one.
#include <cstdio>
#include <cstring>
#include <random>

#include "sign.h"
#include "wr_internal.h"

namespace {

// n bytes from the operating system's source: getrandom through the
// standard library, else /dev/urandom; false when neither gives them all.
bool system_random(uint8_t *out, size_t n) {
    try {
        std::random_device rd("getrandom");
        for (size_t i = 0; i < n; i += 4) {
            const uint32_t v = rd();
            for (size_t j = 0; j < 4 && i + j < n; j++) out[i + j] = uint8_t(v >> (8 * j));
        }
        return true;
    } catch (...) {
    }
    std::FILE *f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    const bool ok = std::fread(out, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" {

int32_t orbawr_make_key(uint8_t key[32]) {
    if (!key) return ORBAWR_E_INVALID_ARG;
    do {
        if (!system_random(key, 32)) {
            std::memset(key, 0, 32);
            return ORBAWR_E_NO_RANDOM;
        }
    } while (!orbawr_is_good_privkey(key));
    return 0;
}

int32_t orbawr_public_key(const uint8_t priv[32], uint8_t pub[32]) {
    if (!priv || !pub) return ORBAWR_E_INVALID_ARG;
    if (!orbawr_is_good_privkey(priv)) {
        std::memset(pub, 0, 32);
        return ORBAWR_E_BAD_KEY;
    }
    orba_public_key_from_private(priv, pub);
    return 0;
}

}  // extern "C"
