// SPDX-License-Identifier: BSD-2-Clause
/* The writer's two coders; both emit the stream lz_unpack decodes, and their
 * output is fully determined by the input (and the lazy flag). */
#ifndef ORBA_LZ_PACK_H
#define ORBA_LZ_PACK_H

#include <stdint.h>

#include "orba/orbawrite.h"

#define LZ_PACK_E_ARGS (-669)     /* n or limit outside 1..0x3FFFFFFF */
#define LZ_PACK_E_NOMEM (-6)      /* the chain store could not be allocated */
#define LZ_PACK_E_OVERFLOW (-14)  /* the stream does not fit within limit */

namespace orba {

/* LZ with a hash-chain match finder, greedy or (lazy != 0) lazy parse.
 * Makes one allocation (at most 1 MiB for n <= 65,536, 2 MiB above) through
 * mm, or the heap when mm is NULL.
 * Returns the packed size (4 or more) or a negative code above. */
int32_t lz_pack(orbawr_memman *mm, const void *in, int32_t n, void *out, int32_t limit,
                int32_t lazy);
/* Literal runs only: no search, no allocation. Returns the packed size or
 * LZ_PACK_E_OVERFLOW. n = 0 gives the 4 flush bytes. */
int32_t lz_pack_literals(const void *in, int32_t n, void *out, int32_t limit);

}  // namespace orba

#endif
