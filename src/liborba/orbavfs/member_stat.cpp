// SPDX-License-Identifier: BSD-2-Clause
// orba_stat: a member's facts in one record, by name or index.
#include "vfs_internal.h"

extern "C" {

int32_t orba_stat_index(orba_handle wad, orba_fidx fidx, orba_stat_info *st) {
    if (!wad) return ORBA_ERR_BAD_ARGUMENT;
    // Unlike a null handle, this failure has an error state to be recorded in. st is written only
    // after all checks have passed.
    if (!st) {
        note_error(&wad->error, ORBA_ERR_BAD_ARGUMENT, "orba_stat: no record");
        return ORBA_ERR_BAD_ARGUMENT;
    }
    if (fidx >= wad->fileCount) {
        note_error(&wad->error, ORBA_ERR_NOT_FOUND, "orba_stat: no file %u", fidx);
        return ORBA_ERR_NOT_FOUND;
    }
    const orba_file &f = wad->files[fidx];
    uint64_t packed = 0;
    // A local memo keeps the walk linear without disturbing any open slot: 100 chained chunks take
    // 99 links instead of 4950.
    orba_slot memo{fidx, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    for (orba_uint k = 0; k < f.chunkCount; k++) {
        const orba_uint cidx = member_chunk_index(wad, &f, k, &memo);
        if (cidx == ORBA_NO_CHUNK) break;  // the open checked the chain; not reached
        // Four bytes of each record are left out of the sum: a record of 1004 bytes adds 1000.
        packed += chunk_record_size(wad->chunks[cidx]) - 4u;
    }
    st->index = fidx;
    st->crc32 = f.crc;
    st->size = f.size;
    st->packed_size = packed;
    // Widened first, because shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
    // 4294967301.
    st->mtime = uint64_t(f.mtimeHi) << 32 | f.mtimeLo;
    st->chunk_count = f.chunkCount;
    // Both texts point into the archive's own names and are not copies, so they must not be used
    // after the handle is gone.
    st->name = wad->names + f.nameOfs;
    st->group = wad->names + f.groupOfs;
    return ORBA_ERR_OK;
}

int32_t orba_stat(orba_handle wad, const char *name, orba_stat_info *st) {
    if (!wad) return ORBA_ERR_BAD_ARGUMENT;
    if (!name || !st) {
        note_error(&wad->error, ORBA_ERR_BAD_ARGUMENT, "orba_stat: no name or record");
        return ORBA_ERR_BAD_ARGUMENT;
    }
    const int32_t fidx = orba_find_file(wad, name);
    if (fidx < 0) {
        note_error(&wad->error, ORBA_ERR_NOT_FOUND, "orba_stat: no file named %.128s", name);
        return ORBA_ERR_NOT_FOUND;
    }
    return orba_stat_index(wad, orba_fidx(fidx), st);
}

}  // extern "C"
