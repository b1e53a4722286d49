// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 (FIPS 180-4), fed incrementally: the digests of member data that
// manifests list.
#ifndef ORBA_SHA256_H
#define ORBA_SHA256_H

#include <cstddef>
#include <cstdint>

#define ORBA_SHA256_BLOCK 64u
#define ORBA_SHA256_DIGEST 32u

struct orba_sha256_ctx {
    uint32_t state[8];
    uint64_t total;                    // bytes fed so far
    uint8_t block[ORBA_SHA256_BLOCK];  // pending bytes of a partial block
    uint32_t fill;                     // how many of them are in use
};

void orba_sha256_init(orba_sha256_ctx *ctx);
// data may be null when len is 0.
void orba_sha256_update(orba_sha256_ctx *ctx, const void *data, size_t len);
// Writes the digest; the context must be initialized again before reuse.
void orba_sha256_final(orba_sha256_ctx *ctx, uint8_t digest[ORBA_SHA256_DIGEST]);

// One-shot digest of a buffer.
void orba_sha256(const void *data, size_t len, uint8_t digest[ORBA_SHA256_DIGEST]);

// For the tests: 1 when this processor has the SHA extensions; the block
// function of either path (shani 1 and no extensions: the plain one).
int orba_sha256_has_shani();
void orba_sha256_compress_for_testing(int shani, uint32_t state[8], const uint8_t *data, size_t blocks);

#endif
