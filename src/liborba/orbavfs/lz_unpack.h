// SPDX-License-Identifier: BSD-2-Clause
/* Decoder of the packed streams (chunks, directory, comment). */
#ifndef ORBA_LZ_UNPACK_H
#define ORBA_LZ_UNPACK_H

#include <stdint.h>

namespace orba {

/* Unpacks in[0..insize) into exactly outsize bytes of out. Both sizes must be
 * 1..0x1FFFFFFF. Returns 1 on success, 0 on any failure; never reads or
 * writes outside the two buffers. Pure: no allocation, no state. */
int lz_unpack(const void *in, int32_t insize, void *out, int32_t outsize);
/* The same decoder built without any architecture-specific code (lz_unpack
 * may use some); same results, for the tests of that path. */
int lz_unpack_portable(const void *in, int32_t insize, void *out, int32_t outsize);

}  // namespace orba

#endif
