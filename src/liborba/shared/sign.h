// SPDX-License-Identifier: BSD-2-Clause
/* Ed25519 (RFC 8032) over a message read through a reader, in constant memory. */
#ifndef ORBA_SIGN_H
#define ORBA_SIGN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the signer reaches the message M. */
typedef struct orba_msg_reader {
    /* Length of M; negative on failure. */
    int32_t (*size)(void *udata);
    /* Places exactly count bytes of M starting at offset into buf; 0 on
     * success, anything else is a failure. */
    int32_t (*read)(void *udata, int32_t offset, void *buf, int32_t count);
    void *udata;
} orba_msg_reader;

/* pub := encode([a]B) for the RFC 8032 secret priv. */
void orba_public_key_from_private(const uint8_t priv[32], uint8_t pub[32]);
/* Signs M (two passes); 0 and the 64-byte signature, or -1 when the reader
 * failed. pub is the key stored in the archive. */
int32_t orba_sign_stream(const uint8_t priv[32], const uint8_t pub[32],
                         const orba_msg_reader *reader, uint8_t sig[64]);
/* 1 when sig is valid for M under pub (one pass), 0 otherwise, including
 * every reader failure and an S (sig[32..63]) not below the group order L. */
int32_t orba_verify_stream(const uint8_t sig[64], const uint8_t pub[32],
                           const orba_msg_reader *reader);

#ifdef __cplusplus
}
#endif

#endif
