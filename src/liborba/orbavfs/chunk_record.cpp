// SPDX-License-Identifier: BSD-2-Clause
// One chunk record from its stored bytes to its checked data: descramble,
// unpack or copy, CRC-32. The archive's own reads (read_chunk) and hosts
// that unpack on threads of their own share this one path.
#include <cstring>

#include "crc32.h"
#include "lz_unpack.h"
#include "mixhash.h"
#include "vfs_internal.h"

static_assert(ORBA_CHUNK_DATA_MAX == ORBA_CHUNK_SIZE && ORBA_CHUNK_RECORD_MAX == 4 + ORBA_CHUNK_SIZE,
              "the public chunk sizes are the format's");

extern "C" int32_t orba_unpack_chunk_record(const orba_chunk_ref *ref, void *rec,
                                            orba_uint rec_len, void *dst, orba_uint dst_size,
                                            orba_uint *crc) {
    if (!ref || !rec || !dst) return ORBA_CHUNK_BAD_CALL;
    const orba_uint size = ref->unpacked_size;
    if (size == 0 || size > ORBA_CHUNK_SIZE || dst_size < size) return ORBA_CHUNK_BAD_CALL;
    // A stored chunk's payload is its data; a packed one's is never empty.
    const orba_uint payload = rec_len < 4 ? 0 : rec_len - 4;
    if (ref->stored_size != rec_len || payload == 0 || payload > ORBA_CHUNK_SIZE ||
        (!ref->packed && payload != size))
        return ORBA_CHUNK_BAD_CALL;

    auto *r = static_cast<uint8_t *>(rec);
    orba_scramble(ref->data_key, ORBA_NONCE_CHUNK_BASE + ref->cidx, r, rec_len);
    if (ref->packed) {
        if (orba::lz_unpack(r + 4, int32_t(payload), dst, int32_t(size)) != 1) return ORBA_CHUNK_UNPACK;
    } else {
        std::memcpy(dst, r + 4, size);
    }
    if (ref->check_crc || crc) {
        const orba_uint got = orba_crc32(dst, size);
        const orba_uint stored = orba_load_le32(r);
        if (ref->check_crc && got != stored) return ORBA_CHUNK_CRC;
        if (crc) *crc = got;
    }
    return int32_t(size);
}
