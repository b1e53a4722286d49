// SPDX-License-Identifier: BSD-2-Clause
// Archive and member queries, lookup by name, the comment and closing. All
// answers come from the handle; nothing here touches the stream.
#include <algorithm>
#include <cstring>

#include "text.h"
#include "vfs_internal.h"

namespace {

// A null handle and an index at or past fileCount both give nullptr, which each caller turns into
// its own failure value.
const orba_file *file_at(orba_handle wad, orba_fidx fidx) {
    return wad && fidx < wad->fileCount ? &wad->files[fidx] : nullptr;
}

}  // namespace

extern "C" {

orba_uint orba_get_archive_file_count(orba_handle wad) { return wad ? wad->fileCount : 0; }

const char *orba_get_archive_author(orba_handle wad) { return wad ? wad->author : ""; }

const char *orba_get_archive_title(orba_handle wad) { return wad ? wad->title : ""; }

orba_uint orba_get_archive_comment_size(orba_handle wad) {
    return wad && wad->comment ? orba_uint(std::strlen(wad->comment)) : 0;
}

void orba_get_archive_comment(orba_handle wad, char *dest, orba_uint size) {
    if (!dest || size == 0) return;
    if (wad && wad->comment && size > 1) {
        // At most size - 1 bytes are copied so the terminator fits: a 10-byte comment with size 4
        // gives 3 bytes and dest[3] = 0. A size of 1 takes the other branch.
        const size_t n = std::min<size_t>(std::strlen(wad->comment), size - 1);
        std::memcpy(dest, wad->comment, n);
        dest[n] = 0;
    } else {
        dest[0] = 0;
    }
}

void orba_free_archive_comment(orba_handle wad) {
    if (wad) xrelease(wad->mm, wad->comment);
}

int32_t orba_is_authenticated(orba_handle wad) {
    return wad && wad->auth == ORBA_AUTH_VERIFIED ? 1 : 0;
}

int32_t orba_get_check_mode(orba_handle wad) { return wad ? wad->checkMode : ORBA_CHECK_NONE; }

int32_t orba_has_pubkey(orba_handle wad) {
    // True for every state but unsigned, so a key can be reported here while orba_is_authenticated
    // still answers 0.
    return wad && wad->auth != ORBA_AUTH_UNSIGNED ? 1 : 0;
}

orba_uint orba_get_archive_size(orba_handle wad) {
    return wad ? wad->archiveSize : 0;
}

int32_t orba_get_pubkey(orba_handle wad, uint8_t dest[32]) {
    const bool have = wad && wad->auth != ORBA_AUTH_UNSIGNED;
    // dest may be null to ask only whether a key exists; without a key it is zeroed, so the return
    // value must be checked.
    if (dest) {
        if (have)
            std::memcpy(dest, wad->pubkey, ORBA_PUBKEY_SIZE);
        else
            std::memset(dest, 0, ORBA_PUBKEY_SIZE);
    }
    return have ? 0 : -1;
}

const char *orba_get_file_name(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    return f ? wad->names + f->nameOfs : nullptr;
}

const char *orba_get_file_group_name(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    return f ? wad->names + f->groupOfs : nullptr;
}

int32_t orba_get_file_size(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    return f ? int32_t(f->size) : -1;
}

uint64_t orba_get_ftime(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    // The high half is widened before the shift, so halves 1 and 2 give 0x100000002. A bad index
    // gives 0, the same as a stored time of 0.
    return f ? uint64_t(f->mtimeHi) << 32 | f->mtimeLo : 0;
}

orba_uint orba_get_fcrc32(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    return f ? f->crc : 0;
}

int32_t orba_get_file_chunk_count(orba_handle wad, orba_fidx fidx) {
    const orba_file *f = file_at(wad, fidx);
    return f ? int32_t(f->chunkCount) : -1;
}

int32_t orba_get_file_chunk_size(orba_handle wad, orba_fidx fidx, orba_uint k,
                                 orba_uint *stored_size, orba_uint *unpacked_size,
                                 int32_t *packed) {
    const orba_file *f = file_at(wad, fidx);
    if (!f) return -1;
    const orba_uint cidx = member_chunk_index(wad, f, k, nullptr);
    // On failure the three outputs are left unwritten.
    if (cidx == ORBA_NO_CHUNK) return -1;
    const orba_chunk &c = wad->chunks[cidx];
    if (stored_size) *stored_size = chunk_record_size(c);
    // The unpacked size is stored less one: 0 means 1 byte, 99 means 100.
    if (unpacked_size) *unpacked_size = orba_uint(c.upksize) + 1u;
    // A pksize of 0 marks a chunk kept unpacked.
    if (packed) *packed = c.pksize ? 1 : 0;
    return 0;
}

int32_t orba_find_file(orba_handle wad, const char *name) {
    if (!name) return -1;
    // Strips any mix of leading "/" and "./", so "/.//a" becomes "a"; "../a" is left as it is.
    for (;;) {
        if (name[0] == '/')
            name++;
        else if (name[0] == '.' && name[1] == '/')
            name += 2;
        else
            break;
    }
    if (!wad || wad->fileCount == 0 || !*name) return -1;
    const orba_uint h = orba_name_hash(name);
    // The mask picks a bucket only while ORBA_HASH_BUCKETS is a power of two.
    for (orba_fidx i = wad->buckets[h & (ORBA_HASH_BUCKETS - 1)]; i != ORBA_NOFIDX;
         i = wad->files[i].next) {
        const orba_file &f = wad->files[i];
        // The hash test spares most string compares. The compare ignores case, so orba_name_hash
        // must give names differing only in case the same value, or they would be missed.
        if (f.hash == h && orba_str_equ_ci(wad->names + f.nameOfs, name)) return int32_t(i);
    }
    return -1;
}

void orba_close_archive(orba_handle *pwad) {
    if (!pwad || !*pwad) return;
    orba_archive *wad = *pwad;
    *pwad = nullptr;
    // Kept in a local because the handle is zeroed before xfree needs the allocator.
    orba_memman *mm = wad->mm;
    for (orba_uint i = 0; i < ORBA_MAX_GLOB_BUFFERS; i++) release_buffer(wad, i);
    xfree(mm, wad->dir);
    xfree(mm, wad->comment);
    orba_release_tags(mm, wad->tags);
    // Null unless the library made the stream itself; a caller's own stream is not closed here.
    release_owned_stream(mm, wad->owned);
    // Everything read through wad must be released before this wipe.
    std::memset(static_cast<void *>(wad), 0, sizeof *wad);
    xfree(mm, wad);
}

}  // extern "C"
