// SPDX-License-Identifier: BSD-2-Clause
/* Constants of the file format shared by the writer and the reader.
 * These values are part of the format: archives written with them must keep
 * opening, so they never change. */
#ifndef ORBA_CONSTS_H
#define ORBA_CONSTS_H

#include <stdint.h>

/* Weyl increment of the mixing hash and the scrambler (32-bit golden ratio). */
#define ORBA_WEYL 0x9E3779B9u

/* Seeds and nonces of the key chain. */
#define ORBA_SEED_PUBKEY 0xE8EE4747u
#define ORBA_SEED_HEADER 0xEA8D97CBu
#define ORBA_NONCE_PUBKEY 0x95A32C51u
#define ORBA_NONCE_HEADER 0x671E439Du
#define ORBA_NONCE_COMMENT 0x15F1415Du
#define ORBA_NONCE_DIR_HEADER 0x68759CDDu
#define ORBA_NONCE_DIR 0x3C777254u
#define ORBA_NONCE_CHUNK_BASE 0x40000000u
#define ORBA_NONCE_SIGNATURE 0xD30A51D9u

/* Writer only: seed of the placeholder signature field written at creation,
 * and the key that replaces a zero filler key of an unsigned archive. */
#define ORBA_SEED_PLACEHOLDER 0x9C73767Au
#define ORBA_FILLER_NONZERO_KEY 0xAC099CE8u

/* Main header flags. */
#define ORBA_HDR_FLAG_UNSIGNED 1u
#define ORBA_HDR_FLAG_DELTA_NAMES 2u
#define ORBA_HDR_FLAG_FAT 4u

/* Layout sizes. */
#define ORBA_MAGIC_SIZE 4u
#define ORBA_SIGNATURE_SIZE 64u
#define ORBA_PUBKEY_SIZE 32u
#define ORBA_PRIVKEY_SIZE 32u
#define ORBA_SIGNED_START 100u /* the signed message starts here */
#define ORBA_MAIN_HEADER_SIZE 20u
#define ORBA_DIR_HEADER_SIZE 16u
#define ORBA_CHUNK_SIZE 65536u
#define ORBA_CHUNK_ENTRY_SIZE 8u
#define ORBA_FILE_ENTRY_SIZE 40u

/* Shared limits. */
#define ORBA_MAX_TEXT_LEN 127u       /* author, title */
#define ORBA_MAX_COMMENT_LEN 65535u
#define ORBA_MAX_NAME_LEN 255u       /* member and group names */
#define ORBA_MAX_CHUNKS 0x1FFFFFFFu
#define ORBA_MAX_FILES 0xFFFFFFu
#define ORBA_MAX_NAMES_SIZE 0x3FFFFFFFu
#define ORBA_MAX_DIR_SIZE 0x4000000u
#define ORBA_MIN_DIR_SIZE 45u
#define ORBA_MAX_ALLOC_SIZE 0x7FFFFFF0u /* largest block either library allocates */

#endif
