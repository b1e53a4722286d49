// SPDX-License-Identifier: BSD-2-Clause
// SHA-512 (FIPS 180-4), fed incrementally.
#ifndef ORBA_SHA512_H
#define ORBA_SHA512_H

#include <cstddef>
#include <cstdint>

#define ORBA_SHA512_BLOCK 128u
#define ORBA_SHA512_DIGEST 64u

struct orba_sha512_ctx {
    uint64_t state[8];
    uint64_t total;                    // bytes fed so far
    uint8_t block[ORBA_SHA512_BLOCK];  // pending bytes of a partial block
    uint32_t fill;                     // how many of them are in use
};

void orba_sha512_init(orba_sha512_ctx *ctx);
void orba_sha512_update(orba_sha512_ctx *ctx, const void *data, size_t len);
// Writes the digest; the context must be initialized again before reuse.
void orba_sha512_final(orba_sha512_ctx *ctx, uint8_t digest[ORBA_SHA512_DIGEST]);

// One-shot digest of a buffer.
void orba_sha512(const void *data, size_t len, uint8_t digest[ORBA_SHA512_DIGEST]);

// For the tests: the block function's paths, each a superset of the one
// before (the plain one runs on any processor), the best this processor
// has, and the block function of a path (one the processor lacks falls back
// to the best it has below it).
enum { ORBA_SHA512_PATH_PLAIN = 0, ORBA_SHA512_PATH_BMI2 = 1, ORBA_SHA512_PATH_AVX2 = 2 };
int orba_sha512_best_path();
void orba_sha512_compress_for_testing(int path, uint64_t state[8], const uint8_t *data, size_t blocks);

#endif
