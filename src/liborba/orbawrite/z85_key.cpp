// SPDX-License-Identifier: BSD-2-Clause
// Key text for writer users: the shared codec with the writer's result codes.
#include "orba/orbawrite.h"
#include "z85.h"

extern "C" char *orbawr_z85_encode_key(const uint8_t key[32], char out[46]) {
    return orba_key_text_encode(key, out);
}

extern "C" int32_t orbawr_z85_decode_key(const char *text, uint8_t out[32]) {
    if (!text || !out) return ORBAWR_E_INVALID_ARG;
    return orba_key_text_decode(text, out) ? 0 : ORBAWR_E_BAD_KEY_TEXT;
}
