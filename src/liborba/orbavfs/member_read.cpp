// SPDX-License-Identifier: BSD-2-Clause
// Member handles, the chunk cache and reading: orba_read fetches the chunks
// that cover the requested bytes through ensure_buffer (a small LRU cache of
// 64 KiB buffers shared by all member handles) and read_chunk (seek, read,
// descramble, unpack or copy, CRC-32 check, in chunk_record.cpp); load_chunk
// also serves the read contexts.
#include <algorithm>
#include <cstring>

#include "mixhash.h"
#include "vfs_internal.h"

namespace {

bool valid_fd(orba_fd fd) { return fd >= 0 && fd < ORBA_MAX_OPEN_FILES; }

// One test for callers that need an open member: a null handle, an fd out of range and a closed
// slot (fidx is ORBA_NOFIDX) all give nullptr. The range check comes before the table is indexed.
orba_slot *open_slot(orba_archive *wad, orba_fd fd) {
    if (!wad || !valid_fd(fd)) return nullptr;
    orba_slot *s = &wad->slots[fd];
    return s->fidx == ORBA_NOFIDX ? nullptr : s;
}

// The unpacking facts of chunk cidx.
orba_chunk_ref chunk_ref(const orba_archive *wad, orba_uint cidx) {
    // cidx is not checked here, so callers pass an index that is already known to be below
    // chunkCount.
    const orba_chunk &ch = wad->chunks[cidx];
    orba_chunk_ref ref{};
    ref.cidx = cidx;
    ref.data_key = wad->dataKey;
    ref.stored_size = chunk_record_size(ch);
    // The size is stored less one: 0 means 1 byte, and 65535 means 65536, a full buffer.
    ref.unpacked_size = orba_uint(ch.upksize) + 1u;
    ref.packed = ch.pksize ? 1 : 0;
    ref.check_crc = (wad->openFlags & ORBA_OPEN_NO_CRC_CHECKS) ? 0 : 1;
    return ref;
}

// Size 0 marks an empty buffer. A failed load leaves the old cidx_abs behind, so the index alone
// does not prove that the data is there.
bool holds(const orba_chunk_buffer *b, orba_uint cidx) {
    return b && b->size != 0 && b->cidx_abs == cidx;
}

// The buffer holding chunk cidx for the member on fd, fetched if needed.
orba_chunk_buffer *ensure_buffer(orba_archive *wad, orba_fd fd, orba_uint cidx) {
    orba_slot *fl = &wad->slots[fd];
    ORBA_ASSERT(fl->bidx < ORBA_MAX_GLOB_BUFFERS);
    // bidx is only a hint from this member's last lookup. Another member may have reused that
    // buffer since, so its contents are checked before the search is skipped.
    orba_chunk_buffer *res = wad->buffers[fl->bidx];
    if (holds(res, cidx)) return res;

    orba_uint ggevict = ORBA_UNONE;
    if (wad->globBuffers > 0) {
        orba_uint empty = ORBA_UNONE, oldest = ORBA_UNONE;
        // The scan goes on past an empty buffer, because the chunk may still sit in a later one
        // and must not be loaded twice. Failing a hit, the first empty buffer is taken, else the
        // one with the lowest stamp: stamps 7, 3, 9, 5 give buffer 1.
        for (orba_uint i = 0; i < wad->globBuffers; i++) {
            orba_chunk_buffer *b = wad->buffers[i];
            if (holds(b, cidx)) {
                fl->bidx = i;
                return b;
            }
            if (!b || b->size == 0) {
                if (empty == ORBA_UNONE) empty = i;
            } else if (oldest == ORBA_UNONE || b->stamp < wad->buffers[oldest]->stamp) {
                oldest = i;
            }
        }
        ggevict = empty != ORBA_UNONE ? empty : oldest;
    } else {
        ggevict = orba_uint(fd);  // every member has a private buffer
    }
    ORBA_ASSERT(ggevict != ORBA_UNONE);

    res = wad->buffers[ggevict];
    if (res && res->size != 0 && orba_debug_flush_chunk)
        orba_debug_flush_chunk(wad, ggevict, fl->fidx, fd, res->cidx_abs);
    if (!res) {
        res = static_cast<orba_chunk_buffer *>(xalloc(wad->mm, sizeof(orba_chunk_buffer)));
        if (!res) {
            ORBA_FAIL(&wad->error, ORBA_ERR_OUT_OF_MEMORY,
                      "ensure_buffer: cannot allocate memory for chunk cache");
            return nullptr;
        }
        // The block arrives uninitialised, and a failed seek in load_chunk returns before it sets
        // the size. Marking the buffer empty before it enters the table keeps holds from reading
        // garbage after such a failure.
        res->cidx_abs = 0;
        res->size = 0;
        res->stamp = 0;
        wad->buffers[ggevict] = res;
    }
    if (orba_debug_read_chunk) orba_debug_read_chunk(wad, ggevict, fl->fidx, fd, cidx);
    // On failure the buffer stays in the table and bidx keeps its old value; the next lookup finds
    // the buffer empty, or after a failed seek still with its former chunk.
    if (load_chunk(wad, wad->strm, wad->staging, &wad->tagCache, cidx, res, &wad->error) != 0)
        return nullptr;
    fl->bidx = ggevict;

    ORBA_ASSERT(res != NULL);
    ORBA_ASSERT(res->cidx_abs == cidx);
    ORBA_ASSERT(res->size == (orba_uint)wad->chunks[cidx].upksize + 1u);
    return res;
}

// Marks b as the most recently used buffer.
void stamp(orba_archive *wad, orba_chunk_buffer *b) {
    if (b->stamp == wad->useCounter) return;
    // Before the counter can wrap to 0, which would make the newest buffer look the oldest, all
    // shared stamps drop to 0 and counting restarts at 1. The order among the older buffers is
    // lost, but b still ranks above them. Private buffers are not chosen by stamp, so they need no
    // reset.
    if (wad->useCounter == 0xFFFFFFFFu) {
        wad->useCounter = 1;
        for (orba_uint i = 0; i < wad->globBuffers; i++)
            if (wad->buffers[i]) wad->buffers[i]->stamp = 0;
    }
    b->stamp = wad->useCounter++;
}

}  // namespace

void orba::release_buffer(orba_archive *wad, orba_uint bidx) { xrelease(wad->mm, wad->buffers[bidx]); }

// Delivers the record as stored, still scrambled, and returns an ORBA_CHECKED_ code. dest must
// have room for len bytes.
int orba::fetch_chunk_record(const orba_archive *wad, orba_iostream *strm, orba_block_cache *cache,
                       orba_uint cidx, orba_uint len, void *dest, const char *who) {
    return orba_checked_read(wad->tags, strm, wad->chunks[cidx].ofs, len, dest, who, cache);
}

// The archive is const here: whatever changes (stream, staging, cache, buffer, error state) comes
// in as a parameter, so a caller can bring its own set. The record lands in staging and is
// unpacked from there into b, so staging must hold the whole stored record. Returns 0 or the
// ORBA_ERR_ code also noted in err.
int orba::load_chunk(const orba_archive *wad, orba_iostream *strm, uint8_t *staging,
               orba_block_cache *cache, orba_uint cidx, orba_chunk_buffer *b,
               orba_error_state *err) {
    ORBA_ASSERT(cidx < wad->chunkCount);
    const orba_chunk_ref ref = chunk_ref(wad, cidx);
    const int r = fetch_chunk_record(wad, strm, cache, cidx, ref.stored_size, staging, "read_chunk");
    // Tested before b is marked empty: nothing has been written to it yet, so the chunk it held
    // stays usable.
    if (r == ORBA_CHECKED_SEEK_FAILED) {
        ORBA_FAIL(err, ORBA_ERR_IO, "read_chunk: cannot seek to chunk %u", cidx);
        return ORBA_ERR_IO;
    }
    // From here until the last check has passed the buffer counts as empty, so that a partly
    // unpacked or corrupted chunk is never served from the cache.
    b->size = 0;
    if (r == ORBA_CHECKED_CHANGED) {  // logged by the check; fails like a bad CRC
        note_error(err, ORBA_ERR_CHANGED, "read_chunk: " ORBA_CHANGED_TEXT);
        return ORBA_ERR_CHANGED;
    }
    if (r != ORBA_CHECKED_OK) {
        if (ref.packed)
            ORBA_FAIL(err, ORBA_ERR_IO, "read_chunk: cannot read packed chunk %u", cidx);
        else
            ORBA_FAIL(err, ORBA_ERR_IO, "read_chunk: cannot read unpacked chunk %u", cidx);
        return ORBA_ERR_IO;
    }
    const int32_t got =
        orba_unpack_chunk_record(&ref, staging, ref.stored_size, b->data, ORBA_CHUNK_SIZE, nullptr);
    if (got == ORBA_CHUNK_UNPACK) {
        ORBA_FAIL(err, ORBA_ERR_DAMAGED_DATA, "read_chunk: cannot unpack chunk %u (%u -> %u)",
                  cidx, unsigned(wad->chunks[cidx].pksize), ref.unpacked_size);
        return ORBA_ERR_DAMAGED_DATA;
    }
    if (got == ORBA_CHUNK_CRC) {
        ORBA_FAIL(err, ORBA_ERR_DAMAGED_DATA, "read_chunk: corrupted chunk %u data (crc32)", cidx);
        return ORBA_ERR_DAMAGED_DATA;
    }
    ORBA_ASSERT(got == int32_t(ref.unpacked_size));
    // Set only now, after unpacking and CRC: these two fields are what makes holds accept the
    // buffer.
    b->cidx_abs = cidx;
    b->size = ref.unpacked_size;
    return 0;
}

// Turns a member's k-th chunk into an index into the archive's chunk table. Without a FAT the
// chunks are consecutive: firstChunk 10 and k 3 give 13. With one, k links are followed from
// firstChunk, and memo keeps the last place reached so that sequential reads need not start over.
orba_uint orba::member_chunk_index(const orba_archive *wad, const orba_file *f, orba_uint k,
                             orba_slot *memo) {
    // The open checks guarantee chunkCount valid chunks for every member,
    // whether or not they cover its whole size.
    if (k >= f->chunkCount) return ORBA_NO_CHUNK;
    if (!orba_has_fat(wad)) return f->firstChunk + k;
    orba_uint n = 0, c = f->firstChunk;
    // Links lead forward only. With the memo at 5, a request for 6 follows one link, while a
    // request for 2 starts again at firstChunk.
    if (memo && memo->memoK != ORBA_NO_CHUNK && k >= memo->memoK) {
        n = memo->memoK;
        c = memo->memoCidx;
    }
    for (; n < k; n++) {
        c = wad->fat[c];
        // Checked before c indexes the FAT again. The memo is left as it was when the chain ends
        // early.
        if (c >= wad->chunkCount) return ORBA_NO_CHUNK;
    }
    if (memo) {
        memo->memoK = k;
        memo->memoCidx = c;
    }
    return c;
}

extern "C" {

// Takes the lowest free slot. Returns -1 for a bad handle or index and -2 when every slot is in
// use.
orba_fd orba_fopen(orba_handle wad, orba_fidx fidx) {
    if (!wad || fidx >= wad->fileCount) return -1;
    for (orba_fd fd = 0; fd < ORBA_MAX_OPEN_FILES; fd++) {
        orba_slot &s = wad->slots[fd];
        if (s.fidx != ORBA_NOFIDX) continue;
        // Resetting the memo matters: a place left by the slot's former member would lead into
        // that member's chain.
        s = {fidx, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
        // lastUsedFD is one past the highest open fd, and 0 when none is open.
        wad->lastUsedFD = std::max(wad->lastUsedFD, orba_uint(fd) + 1);
        if (orba_debug_open_file) orba_debug_open_file(wad, fidx, fd);
        return fd;
    }
    return -2;
}

orba_fd orba_open_file(orba_handle wad, const char *name) {
    if (!wad || !name || !*name) return -1;
    const int32_t fidx = orba_find_file(wad, name);
    if (fidx < 0) return -1;
    return orba_fopen(wad, orba_fidx(fidx));
}

void orba_fclose(orba_handle wad, orba_fd fd) {
    orba_slot *s = open_slot(wad, fd);
    if (!s) return;
    if (orba_debug_close_file) orba_debug_close_file(wad, s->fidx, fd);
    s->fidx = ORBA_NOFIDX;
    // A private buffer goes with its fd; shared ones stay, as their chunks may serve other
    // members.
    if (wad->globBuffers == 0) release_buffer(wad, orba_uint(fd));
    // Closing the highest fd moves the mark down over free slots: with 0 and 3 open, closing 3
    // lowers it from 4 to 1.
    if (orba_uint(fd) + 1 == wad->lastUsedFD) {
        orba_uint n = orba_uint(fd);
        while (n > 0 && wad->slots[n - 1].fidx == ORBA_NOFIDX) n--;
        wad->lastUsedFD = n;
    }
}

int32_t orba_has_opened_files(orba_handle wad) { return wad && wad->lastUsedFD > 0 ? 1 : 0; }

orba_fidx orba_get_fidx(orba_handle wad, orba_fd fd) {
    if (!wad || !valid_fd(fd)) return orba_fidx(-1);
    return wad->slots[fd].fidx;
}

// Only the slot's position changes; the stream is not touched. The end itself is allowed: for a
// size of 100, position 100 succeeds and 101 returns -3.
int32_t orba_seek(orba_handle wad, orba_fd fd, int32_t pos) {
    if (!wad || pos < 0 || !valid_fd(fd)) return -1;
    orba_slot &s = wad->slots[fd];
    if (s.fidx == ORBA_NOFIDX) return -4;
    if (orba_uint(pos) > wad->files[s.fidx].size) return -3;
    s.pos = orba_uint(pos);
    return 0;
}

int32_t orba_tell(orba_handle wad, orba_fd fd) {
    const orba_slot *s = open_slot(wad, fd);
    return s ? int32_t(s->pos) : -1;
}

int32_t orba_read(orba_handle wad, orba_fd fd, void *dest, int32_t len) {
    orba_slot *s = open_slot(wad, fd);
    if (!s || len < 0) {
        if (wad) note_error(&wad->error, ORBA_ERR_BAD_ARGUMENT, "orba_read: bad call");
        return -1;
    }
    if (len == 0) return 0;
    ORBA_ASSERT(len == 0 || dest != NULL);
    const orba_uint start = s->pos;
    const int r = copy_member_bytes(wad, s->fidx, &s->pos, static_cast<uint8_t *>(dest),
                                    orba_uint(len), s, &wad->error, "orba_read",
                                    [&](orba_uint cidx) -> const orba_chunk_buffer * {
                                        // Stamping at each request, hit or load, keeps the
                                        // eviction order true. The buffer may be reused by the
                                        // next request, so its bytes must be copied before then.
                                        orba_chunk_buffer *b = ensure_buffer(wad, fd, cidx);
                                        if (b) stamp(wad, b);
                                        return b;
                                    });
    return r != 0 ? -1 : int32_t(s->pos - start);
}

void orba_set_archive_cache(orba_handle wad, int32_t count) {
    if (!wad) return;
    const orba_uint n = orba_uint(std::clamp<int32_t>(count, 0, ORBA_MAX_GLOB_BUFFERS));
    if (n == wad->globBuffers) return;
    // Buffers below the new count keep their chunks, even when private ones become shared. The
    // slots' bidx hints need no update, since ensure_buffer checks them through holds.
    for (orba_uint i = n; i < ORBA_MAX_GLOB_BUFFERS; i++) release_buffer(wad, i);
    wad->globBuffers = n;
}

int32_t orba_read_raw_file_chunk(orba_handle wad, orba_fidx fidx, orba_uint k, uint8_t dest[65540]) {
    if (!wad || !dest || fidx >= wad->fileCount) return -1;
    // No memo is passed, so with a FAT every call walks from the first chunk.
    const orba_uint cidx = member_chunk_index(wad, &wad->files[fidx], k, nullptr);
    if (cidx == ORBA_NO_CHUNK) return -1;
    const orba_uint len = chunk_record_size(wad->chunks[cidx]);
    if (fetch_chunk_record(wad, wad->strm, &wad->tagCache, cidx, len, dest, nullptr) != 0)
        return -1;
    // The nonce uses the archive-wide index, not k. The result is descrambled but still packed,
    // and its CRC is not checked here.
    orba_scramble(wad->dataKey, ORBA_NONCE_CHUNK_BASE + cidx, dest, len);
    return 0;
}

int32_t orba_fetch_chunk_record(orba_handle wad, orba_fidx fidx, orba_uint k,
                                orba_chunk_ref *ref, void *dest, orba_uint cap) {
    if (!wad || !ref || !dest || fidx >= wad->fileCount) return -1;
    orba_slot &memo = wad->fetchMemo;
    // One memo serves the whole handle, so switching to another member drops the remembered place.
    if (memo.fidx != fidx) memo = {fidx, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    const orba_uint cidx = member_chunk_index(wad, &wad->files[fidx], k, &memo);
    if (cidx == ORBA_NO_CHUNK) return -1;
    *ref = chunk_ref(wad, cidx);
    // ref is already filled at this point, so after this failure the caller can read the needed
    // stored_size from it. The record itself is delivered still scrambled.
    if (cap < ref->stored_size) return -1;
    const int r =
        fetch_chunk_record(wad, wad->strm, &wad->tagCache, cidx, ref->stored_size, dest, nullptr);
    return r == ORBA_CHECKED_OK ? 0 : r == ORBA_CHECKED_SEEK_FAILED ? -2 : -3;
}

}  // extern "C"
