// SPDX-License-Identifier: BSD-2-Clause
/* Key text: a 32-byte key and its CRC-32 in Z85, "/" written as "~".
 * Both libraries wrap these under their own prefix and failure codes. */
#ifndef ORBA_Z85_H
#define ORBA_Z85_H

#include <stdint.h>

#define ORBA_KEY_TEXT_LEN 45u

/* Writes the 45-character key text and a terminating zero into out (46 bytes). */
char *orba_key_text_encode(const uint8_t key[32], char out[46]);
/* true and the key on success; false (out untouched) when text is malformed. */
bool orba_key_text_decode(const char *text, uint8_t out[32]);

/* The Z85 core (ZeroMQ RFC 32): len must be a multiple of 4 for encoding
 * (out gets len/4*5 characters and a zero), a multiple of 5 for decoding. */
void orba_z85_encode_raw(const uint8_t *data, uint32_t len, char *out);
bool orba_z85_decode_raw(const char *text, uint32_t len, uint8_t *out);

#endif
