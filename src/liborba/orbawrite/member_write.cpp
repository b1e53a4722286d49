// SPDX-License-Identifier: BSD-2-Clause
// Member data: the buffered write, chunk packing and records, the chunk
// table, the chunk runs that decide the FAT flag, raw chunks and the size
// queries.
#include <algorithm>
#include <cstring>

#include "crc32.h"
#include "lz_pack.h"
#include "mixhash.h"
#include "wr_internal.h"

namespace {

// Turns member bytes into chunk records on the archive stream and keeps the bookkeeping that goes
// with them. Buffered writes collect bytes per member and pack a chunk whenever the buffer fills,
// while raw and prepacked records skip the buffer and are checked instead. All three routes then
// extend the member's runs, add a chunk-table entry, write the record and count it, in that order.
// They share the archive's running chunk count, which is both the table position and the index a
// record is scrambled under, so members written in turns interleave their chunks. Flushing ends a
// member's data but leaves it open for the size queries.
constexpr int32_t kChunkLimit = 65535;  // a packed payload's size fits in 16 bits

// Makes room in the chunk area for a record of rec_len bytes; a run that
// would end it past the limit fails here, with the finish's own line,
// instead of after packing everything.
int32_t reserve_area(orbawr_archive *wad, uint32_t rec_len) {
    if (wad->areaEnd + rec_len > ORBA_MAX_CHUNK_AREA_END) {
        ORBAWR_LOG(WR_ERROR, "archive too big");
        return wr_fail(wad, ORBAWR_E_ARCHIVE_TOO_BIG);
    }
    wad->areaEnd += rec_len;
    return 0;
}

// Adds the chunk-table entry of the next chunk index, for a record of
// rec_len bytes.
int32_t orbawr_append_chunk(orbawr_archive *wad, uint16_t entry, uint32_t rec_len) {
    if (const int32_t rc = reserve_area(wad, rec_len); rc != 0) return rc;
    if (wad->chunkCount > WR_MAX_MEMBER_CHUNKS) return wr_fail(wad, ORBAWR_E_TOO_MANY_CHUNKS);
    const uint32_t slot = wad->chunkCount % WR_CHUNK_BLOCK_ENTRIES;
    if (slot == 0) {
        auto *b = static_cast<orbawr_chunk_block *>(zalloc(wad->mm, sizeof(orbawr_chunk_block)));
        if (!b) return wr_fail(wad, ORBAWR_E_NOMEM);
        if (wad->ctTail)
            wad->ctTail->next = b;
        else
            wad->ctHead = b;
        wad->ctTail = b;
    }
    wad->ctTail->entry[slot] = entry;
    wad->chunkCount++;
    ORBAWR_ASSERT(wad->chunkCount != 0);
    return 0;
}

// Records the next chunk index in the member's runs; a gap starts a new run
// and makes the directory carry a FAT.
int32_t append_fat_chunk(orbawr_archive *wad, orbawr_file_info *fi) {
    // This reads the count as the index of the chunk about to be added, so it has to run before
    // orbawr_append_chunk raises it.
    const uint32_t i = wad->chunkCount;
    // If a member writes chunks 0 and 1, another member writes 2 and the first goes on with 3, the
    // first holds runs (0, 2) and (3, 1): at index 3 its tail ends at 0 + 2 = 2, so a new run
    // begins.
    if (fi->fatTail && i == fi->fatTail->cstart + fi->fatTail->ccount) {
        fi->fatTail->ccount++;
        return 0;
    }
    auto *run = static_cast<orbawr_chunk_run *>(zalloc(wad->mm, sizeof(orbawr_chunk_run)));
    if (!run) return wr_fail(wad, ORBAWR_E_NOMEM);
    run->cstart = i;
    run->ccount = 1;
    if (fi->fatTail) {
        if (!(fi->flags & FI_FAT)) {
            fi->flags |= FI_FAT;
            wad->hdr.flags |= ORBA_HDR_FLAG_FAT;
        }
        fi->fatTail->next = run;
    } else {
        ORBAWR_ASSERT(fi->fatHead == NULL);
        fi->fatHead = run;
    }
    fi->fatTail = run;
    return 0;
}

// Counts a written chunk in the member; sizes past 2^31 - 1 are an overflow.
int32_t account_chunk(orbawr_archive *wad, orbawr_file_info *fi, uint32_t usize,
                      uint32_t psize) {
    fi->chunkCount++;
    fi->usize += usize;
    fi->psize += psize;
    // The test can follow the additions because the old total is at most 2^31 - 1 and one chunk
    // adds far too little to wrap 32 bits.
    if (fi->usize > 0x7FFFFFFFu || fi->psize > 0x7FFFFFFFu)
        return wr_fail(wad, ORBAWR_E_FILE_TOO_BIG);
    return 0;
}

// Packs the buffered bytes into one chunk record and writes it.
int32_t orbawr_flush_chunk(orbawr_archive *wad, orbawr_file_info *fi) {
    ORBAWR_ASSERT(!is_error(wad));
    ORBAWR_ASSERT(fi != NULL);
    ORBAWR_ASSERT(fi->wrpos > 0 && fi->wrpos <= 65536);
    if (fi->flags & FI_FLUSHED) return ORBAWR_E_WRONG_STATE;
    if (fi->chunkCount > WR_MAX_MEMBER_CHUNKS) return wr_fail(wad, ORBAWR_E_TOO_MANY_CHUNKS);

    const uint32_t u = fi->wrpos;
    fi->crc = orba_crc32_part(fi->crc, fi->wrbuf, u);
    wr_record r{};
    if (wr_pack_record(wad->mm, wad->dataKey, wad->chunkCount, fi->flags, fi->wrbuf, u,
                       wad->cbuf, wad->cbuf2, &r) != 0)
        return wr_fail(wad, ORBAWR_E_NOMEM);
    if (const int32_t rc = append_fat_chunk(wad, fi); rc != 0) return rc;
    if (const int32_t rc = orbawr_append_chunk(wad, r.packed ? uint16_t(r.payload) : 0, 4 + r.payload); rc != 0)
        return rc;
    if (!wr_write(wad->strm, r.rec, 4 + r.payload)) return wr_fail(wad, ORBAWR_E_STREAM);
    if (const int32_t rc = account_chunk(wad, fi, u, r.payload); rc != 0) return rc;
    fi->wrpos = 0;
    return 0;
}

}  // namespace

int32_t orbawr_flush_fi(orbawr_archive *wad, orbawr_file_info *fi) {
    ORBAWR_ASSERT(!is_error(wad));
    ORBAWR_ASSERT(fi != NULL);
    ORBAWR_ASSERT(fi->fd >= 0);
    // A second flush must do nothing, since finishing the CRC again would spoil it. Registration
    // relies on this when the host has already flushed.
    if (fi->flags & FI_FLUSHED) return 0;
    // A raw member keeps the CRC given at its creation, and an empty member writes no chunk at
    // all.
    if (!(fi->flags & FI_RAW)) {
        if (fi->wrpos > 0) {
            if (const int32_t rc = orbawr_flush_chunk(wad, fi); rc != 0) return rc;
        }
        fi->crc = orba_crc32_final(fi->crc);
    }
    fi->flags |= FI_FLUSHED;
    return 0;
}

extern "C" int32_t orbawr_write(orbawr_archive *wad, int32_t fd, const void *buf,
                                int32_t count) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    orbawr_file_info *fi = find_opened(wad, fd);
    if (!fi) return ORBAWR_E_NO_SUCH_FD;
    if (fi->flags & (FI_FLUSHED | FI_RAW | FI_ENDED)) return ORBAWR_E_WRONG_STATE;
    // A negative count becomes 2^31 or more here and is then held against the same upper limit.
    const uint32_t n = uint32_t(count);
    if (n > WR_MAX_FILE_SIZE) return wr_fail(wad, ORBAWR_E_STREAM);
    // An empty write succeeds even with a null buffer, because this comes before the pointer
    // check.
    if (n == 0) return 0;
    if (!buf) return wr_fail(wad, ORBAWR_E_STREAM);
    if (WR_MAX_FILE_SIZE - fi->usize < n) return wr_fail(wad, ORBAWR_E_FILE_TOO_BIG);
    if (!fi->wrbuf) {
        fi->wrbuf = static_cast<uint8_t *>(wr_alloc(wad->mm, ORBA_CHUNK_SIZE));
        if (!fi->wrbuf) return wr_fail(wad, ORBAWR_E_NOMEM);
    }
    const auto *src = static_cast<const uint8_t *>(buf);
    for (uint32_t left = n; left > 0;) {
        const uint32_t take = std::min(left, ORBA_CHUNK_SIZE - fi->wrpos);
        std::memcpy(fi->wrbuf + fi->wrpos, src, take);
        fi->wrpos += take;
        src += take;
        left -= take;
        ORBAWR_ASSERT(fi->wrpos <= 65536);
        // Flushing as soon as the buffer is full leaves room at the start of each round, so take
        // is never 0. With 10,000 bytes buffered, a write of 70,000 copies 55,536, flushes a chunk
        // and keeps 14,464 for later.
        if (fi->wrpos == ORBA_CHUNK_SIZE) {
            if (const int32_t rc = orbawr_flush_chunk(wad, fi); rc != 0) return rc;
        }
    }
    return 0;
}

extern "C" int32_t orbawr_flush_file(orbawr_archive *wad, int32_t fd) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    orbawr_file_info *fi = find_opened(wad, fd);
    if (!fi) return ORBAWR_E_NO_SUCH_FD;
    return orbawr_flush_fi(wad, fi);
}

extern "C" int32_t orbawr_write_raw_chunk(orbawr_archive *wad, int32_t fd, const void *rec,
                                          uint32_t rec_len, uint32_t unpacked_len,
                                          int32_t packed) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    if (!rec || rec_len < 5 || rec_len > WR_CHUNK_BUF_SIZE || unpacked_len < 1 ||
        unpacked_len > ORBA_CHUNK_SIZE)
        return ORBAWR_E_INVALID_ARG;
    // The reader places the next record by the stored size: a packed payload
    // must fit its 16-bit entry, a stored one is exactly the data.
    if (packed ? rec_len - 4 > uint32_t(kChunkLimit) : rec_len - 4 != unpacked_len)
        return ORBAWR_E_INVALID_ARG;
    orbawr_file_info *fi = find_opened(wad, fd);
    if (!fi) return ORBAWR_E_NO_SUCH_FD;
    if ((fi->flags & (FI_RAW | FI_FLUSHED)) != FI_RAW) return ORBAWR_E_WRONG_STATE;
    if (WR_MAX_FILE_SIZE - fi->usize < rec_len) return wr_fail(wad, ORBAWR_E_FILE_TOO_BIG);
    if (fi->chunkCount > WR_MAX_MEMBER_CHUNKS) return wr_fail(wad, ORBAWR_E_TOO_MANY_CHUNKS);

    const uint32_t i = wad->chunkCount;
    if (const int32_t rc = append_fat_chunk(wad, fi); rc != 0) return rc;
    if (const int32_t rc = orbawr_append_chunk(wad, packed ? uint16_t(rec_len - 4) : 0, rec_len); rc != 0)
        return rc;
    std::memcpy(wad->cbuf, rec, rec_len);
    orba_scramble(wad->dataKey, i + ORBA_NONCE_CHUNK_BASE, wad->cbuf, rec_len);
    if (!wr_write(wad->strm, wad->cbuf, rec_len)) return wr_fail(wad, ORBAWR_E_STREAM);
    return account_chunk(wad, fi, unpacked_len, rec_len - 4);
}

extern "C" int32_t orbawr_write_packed_chunk(orbawr_archive *wad, int32_t fd,
                                            const orbawr_chunk_record *rec) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    if (!rec || rec->unpacked_len < 1 || rec->unpacked_len > ORBA_CHUNK_SIZE ||
        rec->rec_len < 5 || rec->rec_len > WR_CHUNK_BUF_SIZE ||
        (rec->packed ? rec->rec_len - 4 > uint32_t(kChunkLimit) || rec->rec_len - 4 > rec->unpacked_len
                     : rec->rec_len - 4 != rec->unpacked_len))
        return ORBAWR_E_INVALID_ARG;
    orbawr_file_info *fi = find_opened(wad, fd);
    if (!fi) return ORBAWR_E_NO_SUCH_FD;
    // Only whole chunks may follow each other; and the record must be the one
    // this member would have written here itself.
    if ((fi->flags & (FI_RAW | FI_FLUSHED | FI_ENDED)) || fi->wrpos != 0 ||
        rec->data_key != wad->dataKey || rec->index != wad->chunkCount ||
        level_flags(rec->level) != (fi->flags & FI_LEVEL_MASK))
        return ORBAWR_E_WRONG_STATE;
    if (WR_MAX_FILE_SIZE - fi->usize < rec->unpacked_len) return wr_fail(wad, ORBAWR_E_FILE_TOO_BIG);
    if (fi->chunkCount > WR_MAX_MEMBER_CHUNKS) return wr_fail(wad, ORBAWR_E_TOO_MANY_CHUNKS);

    if (const int32_t rc = append_fat_chunk(wad, fi); rc != 0) return rc;
    if (const int32_t rc = orbawr_append_chunk(wad, rec->packed ? uint16_t(rec->rec_len - 4) : 0, rec->rec_len);
        rc != 0)
        return rc;
    if (!wr_write(wad->strm, rec->rec, rec->rec_len)) return wr_fail(wad, ORBAWR_E_STREAM);
    // The member's CRC-32 runs un-inverted; the record carries a final one.
    fi->crc = ~orba_crc32_combine(~fi->crc, rec->crc, rec->unpacked_len);
    if (rec->unpacked_len < ORBA_CHUNK_SIZE) fi->flags |= FI_ENDED;
    return account_chunk(wad, fi, rec->unpacked_len, rec->rec_len - 4);
}

namespace {

// The open member's field, or 0xFFFFFFFF on a bad call.
template <typename Field>
uint32_t member_query(const orbawr_archive *wad, int32_t fd, Field field) {
    // The failure value cannot be mistaken for a size, as sizes stop at 2^31 - 1. Registration
    // takes the descriptor away, so a host must ask before it.
    if (!is_live(wad)) return 0xFFFFFFFFu;
    const orbawr_file_info *fi = find_opened(wad, fd);
    return fi ? field(*fi) : 0xFFFFFFFFu;
}

}  // namespace

extern "C" uint32_t orbawr_get_file_packed_size(const orbawr_archive *wad, int32_t fd) {
    return member_query(wad, fd, [](const orbawr_file_info &fi) { return fi.psize; });
}

extern "C" uint32_t orbawr_get_file_unpacked_size(const orbawr_archive *wad, int32_t fd) {
    // Bytes still waiting in the buffer are not included until their chunk is written.
    return member_query(wad, fd, [](const orbawr_file_info &fi) { return fi.usize; });
}

extern "C" uint32_t orbawr_get_file_chunk_count(const orbawr_archive *wad, int32_t fd) {
    return member_query(wad, fd, [](const orbawr_file_info &fi) { return fi.chunkCount; });
}
