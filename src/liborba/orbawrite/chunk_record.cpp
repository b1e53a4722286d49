// SPDX-License-Identifier: BSD-2-Clause
// One chunk's record: packing by level, the stored fallback, the CRC slot and
// the scrambling, for the archive's own writes and for records packed outside
// it (on any thread).
#include <cstring>

#include "crc32.h"
#include "lz_pack.h"
#include "mixhash.h"
#include "wr_internal.h"

namespace {

// Builds chunk records, each a 4-byte CRC followed by a packed or stored payload, scrambled as one
// piece. wr_pack_record does the work. For packing outside the archive, a caller takes the key and
// next index from orbawr_get_chunk_params and passes them to orbawr_pack_chunk, which needs no
// archive object.
constexpr int32_t kChunkLimit = 65535;  // a packed payload's size fits in 16 bits

}  // namespace

// buf must hold 4 + u bytes, since stored data lands there too. spare is touched only when flags
// has both coders. out->rec points into whichever buffer won, so neither may be reused before the
// record is consumed.
int32_t orba::wr_pack_record(orbawr_memman *mm, uint32_t key, uint32_t index, uint32_t flags,
                       const uint8_t *d, uint32_t u, uint8_t *buf, uint8_t *spare,
                       wr_record *out) {
    uint8_t *rec = buf;
    int32_t p = 0;
    if (flags & FI_LZ) {
        p = orba::lz_pack(mm, d, int32_t(u), buf + 4, kChunkLimit, (flags & FI_LAZY) ? 1 : 0);
        if (p == LZ_PACK_E_NOMEM) return ORBAWR_E_NOMEM;
        if (flags & FI_LITERALS) {
            // The limit p - 1 makes the literal coder stop unless it beats LZ: with p = 500 it may
            // use 499 bytes. If LZ gave nothing, the full limit applies.
            const int32_t q = orba::lz_pack_literals(d, int32_t(u), spare + 4, p >= 2 ? p - 1 : kChunkLimit);
            if (q > 0 && (p <= 0 || q < p)) {
                p = q;
                rec = spare;
            }
        }
    } else if (flags & FI_LITERALS) {
        p = orba::lz_pack_literals(d, int32_t(u), buf + 4, kChunkLimit);
    }
    // A payload as long as the input still counts as packed; only a longer or failed one is
    // stored.
    const bool packed = p >= 1 && p <= kChunkLimit && uint32_t(p) <= u;
    if (!packed) {
        rec = buf;
        std::memcpy(rec + 4, d, u);
        p = int32_t(u);
    }
    // The CRC covers the unpacked data and is scrambled with the payload. The index is part of the
    // scrambling, so a record fits only that chunk position.
    const uint32_t crc = orba_crc32(d, u);
    orba_store_le32(rec, crc);
    orba_scramble(key, index + ORBA_NONCE_CHUNK_BASE, rec, 4 + uint32_t(p));
    *out = wr_record{rec, uint32_t(p), packed, crc};
    return 0;
}

extern "C" int32_t orbawr_get_chunk_params(const orbawr_archive *wad, orbawr_chunk_params *out) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    if (!out) return ORBAWR_E_INVALID_ARG;
    out->data_key = wad->dataKey;
    out->next_index = wad->chunkCount;
    return 0;
}

extern "C" int32_t orbawr_pack_chunk(orbawr_memman *mm, uint32_t data_key, uint32_t index,
                                     int32_t level, const void *data, uint32_t len,
                                     orbawr_chunk_record *out) {
    if (!out || !data || len < 1 || len > ORBA_CHUNK_SIZE || index > ORBA_MAX_CHUNKS)
        return ORBAWR_E_INVALID_ARG;
    const uint32_t flags = level_flags(level);
    // Both coders need a second buffer to keep the smaller result in.
    const bool both = (flags & FI_LZ) && (flags & FI_LITERALS);
    const wr_owned<uint8_t> spare{mm, both ? wr_alloc(mm, WR_CHUNK_BUF_SIZE) : nullptr};
    if (both && !spare) return ORBAWR_E_NOMEM;
    wr_record r{};
    const int32_t rc = wr_pack_record(mm, data_key, index, flags, static_cast<const uint8_t *>(data),
                                      len, out->rec, spare.get(), &r);
    if (rc == 0) {
        // The literal result may sit in spare, which is freed on return.
        if (r.rec != out->rec) std::memcpy(out->rec, r.rec, 4 + r.payload);
        out->data_key = data_key;
        out->index = index;
        out->level = level < 0 ? -1 : level > 3 ? 3 : level;
        out->unpacked_len = len;
        out->crc = r.crc;
        out->rec_len = 4 + r.payload;
        out->packed = r.packed ? 1 : 0;
    }
    return rc;
}
