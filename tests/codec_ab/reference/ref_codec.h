// SPDX-License-Identifier: BSD-2-Clause
// The reference coders: the codec's three entry points as they were before
// the speed work, under namespace orba_ref, so that a test or benchmark can
// run them beside the current ones and demand identical results.
#ifndef ORBA_REF_CODEC_H
#define ORBA_REF_CODEC_H

#include <stdint.h>

#include "orba/orbawrite.h"

namespace orba_ref {

int32_t lz_pack(orbawr_memman *mm, const void *in, int32_t n, void *out, int32_t limit, int32_t lazy);
int32_t lz_pack_literals(const void *in, int32_t n, void *out, int32_t limit);
int lz_unpack(const void *in, int32_t insize, void *out, int32_t outsize);

}  // namespace orba_ref

#endif
