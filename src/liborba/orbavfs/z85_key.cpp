// SPDX-License-Identifier: BSD-2-Clause
// Key text for reader users: the shared codec with the reader's -1 failure.
#include "orba/orbavfs.h"
#include "z85.h"

extern "C" char *orba_z85_encode_key(const uint8_t key[32], char out[46]) {
    return orba_key_text_encode(key, out);
}

extern "C" int32_t orba_z85_decode_key(const char *text, uint8_t out[32]) {
    if (!text || !out) return -1;
    return orba_key_text_decode(text, out) ? 0 : -1;
}
