// SPDX-License-Identifier: BSD-2-Clause
// The public-key-file parser (key text or PEM) on any bytes: never a crash,
// and a key it accepts reads back the same from both forms it is written in.
#include <cstdlib>
#include <cstring>
#include <string>

#include "orba/orbavfs.h"
#include "pem.h"
#include "public_key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t pub[32];
    if (!orba_cli::parse_public_key_text(text, pub)) return 0;
    char line[46];
    orba_z85_encode_key(pub, line);
    for (const std::string &form : {std::string(line) + "\n", orba_cli::public_key_pem(pub)}) {
        uint8_t again[32];
        if (!orba_cli::parse_public_key_text(form, again) || std::memcmp(pub, again, 32) != 0) std::abort();
    }
    return 0;
}
