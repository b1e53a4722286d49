// SPDX-License-Identifier: BSD-2-Clause
// The block index that may follow an archive's directory: a hash of every
// 16 KiB block of the signed range, a header, a signature by the archive's
// own key and a trailer. The writer appends it, the reader checks it in
// place of the whole-file signature pass. Layout (all integers
// little-endian), at the archive's end E:
//
//   E                header, ORBA_INDEX_HEADER_SIZE bytes:
//                      magic (8), version (4), flags (4), block size (4),
//                      block count N (4), archive length E (8),
//                      table hash (32): SHA-512 of the table, first 32 bytes
//   E + 64           table: N block hashes of ORBA_INDEX_HASH_SIZE bytes;
//                    block b covers archive bytes 100 + b * 16384 up to the
//                    next block or E, its hash is SHA-512 of them cut to 32
//   E + 64 + 32N     signature (64): Ed25519 by the archive's key over the
//                    index message, or 64 zero bytes in an unsigned index
//   E + 128 + 32N    trailer (16): magic (8), index length 144 + 32N (8)
//
// The index message is ORBA_INDEX_LABEL (16 bytes), the archive's first 100
// bytes as stored, then the header's 64 bytes.
#ifndef ORBA_BLOCK_INDEX_H
#define ORBA_BLOCK_INDEX_H

#include <cstddef>
#include <cstdint>

#include "orba_consts.h"

#define ORBA_INDEX_BLOCK_SIZE 16384u
#define ORBA_INDEX_HASH_SIZE 32u
#define ORBA_INDEX_HEADER_SIZE 64u
#define ORBA_INDEX_TRAILER_SIZE 16u
#define ORBA_INDEX_VERSION 1u
#define ORBA_INDEX_FLAG_SIGNED 1u  /* the signature field holds a signature */
#define ORBA_INDEX_LABEL_SIZE 16u
#define ORBA_INDEX_MESSAGE_SIZE (ORBA_INDEX_LABEL_SIZE + ORBA_SIGNED_START + ORBA_INDEX_HEADER_SIZE)

inline constexpr char ORBA_INDEX_MAGIC[9] = "ORBA-IDX";
inline constexpr char ORBA_INDEX_LABEL[ORBA_INDEX_LABEL_SIZE + 1] = "orba block index";

struct orba_index_header {
    uint32_t version;
    uint32_t flags;
    uint32_t blockSize;
    uint32_t count;
    uint64_t length;  // the archive's length: where the index starts
    uint8_t tableHash[ORBA_INDEX_HASH_SIZE];
};

// Blocks of an archive of end bytes (end > ORBA_SIGNED_START).
inline uint32_t orba_index_block_count(uint32_t end) {
    return (end - ORBA_SIGNED_START + ORBA_INDEX_BLOCK_SIZE - 1) / ORBA_INDEX_BLOCK_SIZE;
}
// Whole index length for count blocks: header, table, signature, trailer.
inline uint64_t orba_index_size(uint32_t count) {
    return ORBA_INDEX_HEADER_SIZE + uint64_t(ORBA_INDEX_HASH_SIZE) * count + 64u +
           ORBA_INDEX_TRAILER_SIZE;
}

// The header as it is written (magic first).
void orba_encode_index_header(const orba_index_header &h, uint8_t out[ORBA_INDEX_HEADER_SIZE]);
// The fields after the magic; the caller checks the magic itself.
orba_index_header orba_decode_index_header(const uint8_t in[ORBA_INDEX_HEADER_SIZE]);
void orba_encode_index_trailer(uint64_t indexSize, uint8_t out[ORBA_INDEX_TRAILER_SIZE]);
// True when in is the trailer of an index of indexSize bytes.
bool orba_index_trailer_ok(const uint8_t in[ORBA_INDEX_TRAILER_SIZE], uint64_t indexSize);

// SHA-512 of data cut to ORBA_INDEX_HASH_SIZE bytes: block and table hashes.
void orba_index_hash(const void *data, size_t len, uint8_t out[ORBA_INDEX_HASH_SIZE]);

// The message the index signature covers.
void orba_index_message(const uint8_t head[ORBA_SIGNED_START],
                        const uint8_t header[ORBA_INDEX_HEADER_SIZE],
                        uint8_t msg[ORBA_INDEX_MESSAGE_SIZE]);
// Ed25519 over the index message: sign gives 0 and sig, or -1; verify 1 when
// sig is valid under pub, else 0.
int32_t orba_index_sign(const uint8_t priv[32], const uint8_t pub[32],
                        const uint8_t msg[ORBA_INDEX_MESSAGE_SIZE], uint8_t sig[64]);
int32_t orba_index_verify(const uint8_t sig[64], const uint8_t pub[32],
                          const uint8_t msg[ORBA_INDEX_MESSAGE_SIZE]);

// What follows the table in an index of an archive of end bytes whose first
// 100 bytes are head and whose count block hashes are table: the header, the
// signature (with priv; 64 zero bytes when priv is null) and the trailer.
// 0, or -1 when signing failed.
int32_t orba_index_seal(const uint8_t head[ORBA_SIGNED_START], uint32_t end, const uint8_t *table,
                        uint32_t count, const uint8_t *priv, uint8_t header[ORBA_INDEX_HEADER_SIZE],
                        uint8_t sig[64], uint8_t trailer[ORBA_INDEX_TRAILER_SIZE]);

#endif
