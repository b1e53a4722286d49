// SPDX-License-Identifier: BSD-2-Clause
// Reading, decoding and writing copied chunk records.
#include "chunk_records.h"

namespace orba_cli {

// Carries one chunk record from an archive handle through the buffers of a ChunkRecord to a
// writer. Records of a signature-checked archive arrive plain and can go straight to write_record;
// others arrive as stored, with decode set, and must pass through decode_record first. The ok flag
// is set anew at each reading or decoding step.
void read_plain_record(orba_handle wad, orba_fidx fidx, orba_uint k, ChunkRecord &r) {
    r.decode = false;
    r.ok = orba_get_file_chunk_size(wad, fidx, k, &r.len, &r.ref.unpacked_size, &r.ref.packed) == ORBA_OK &&
           orba_read_raw_file_chunk(wad, fidx, k, r.rec.get()) == ORBA_OK;
}

uint32_t record_crc(const ChunkRecord &r) {
    return orba_crc32_final(orba_crc32_part(orba_crc32_init(), r.rec.get(), r.len));
}

void read_record(orba_handle wad, bool signed_checked, orba_fidx fidx, orba_uint k, ChunkRecord &r) {
    if (signed_checked) {
        read_plain_record(wad, fidx, k, r);
        return;
    }
    r.ok = orba_fetch_chunk_record(wad, fidx, k, &r.ref, r.rec.get(), ORBA_CHUNK_RECORD_MAX) == 0;
    r.ref.check_crc = 1;
    r.len = r.ref.stored_size;
    // After a failed fetch decode stays false, so walk_records skips decode_record, which would
    // overwrite ok.
    r.decode = r.ok;
}

void decode_record(ChunkRecord &r) {
    r.ok = orba_unpack_chunk_record(&r.ref, r.rec.get(), r.ref.stored_size, r.data.get(), ORBA_CHUNK_DATA_MAX,
                                    nullptr) >= 0;
    r.decode = false;
}

int32_t write_record(orbawr_archive *wad, int32_t fd, const ChunkRecord &r) {
    return orbawr_write_raw_chunk(wad, fd, r.rec.get(), r.len, r.ref.unpacked_size, r.ref.packed);
}

}  // namespace orba_cli
