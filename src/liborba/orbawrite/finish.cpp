// SPDX-License-Identifier: BSD-2-Clause
// Finishing an archive: the directory (chunk table, file table, FAT, name
// table), its packing, the back-patched main header, the signature or the
// filler, and the final public key.
#include <cstring>

#include "crc32.h"
#include "lz_pack.h"
#include "mixhash.h"
#include "sign.h"
#include "wr_internal.h"

namespace {

// Turns the members collected so far into a complete archive. finish checks the state, write_dir
// appends the packed directory at the current stream position, and patch_head goes back to fill in
// the main header, signature and public key; a block index may follow. The order matters: the
// signature is computed from bytes read back from the stream, and the public key is scrambled
// under a key taken from the signature. orbawr_write_directory frees the archive whether or not
// this succeeds.
constexpr uint32_t kPackBufSize = 16u << 20;
// 16,777,215, one byte less than kPackBufSize, so output within this limit fits either buffer.
constexpr int32_t kDirPackLimit = 0xFFFFFF;
// A FAT slot before its member's chain is linked in.
constexpr uint32_t kNotInChain = 0xFFFFFFFEu;

// Walks one member's chunk indices in order, run by run.
struct fat_iter {
    const orbawr_chunk_run *run;
    uint32_t k;  // position within run
};

void fat_iter_init(fat_iter &it, const orbawr_chunk_run *fatHead) {
    // An empty run would break the iterator: k is incremented before it is compared, so it would
    // not match a ccount of 0 at the run's end.
    ORBAWR_ASSERT(!fatHead || fatHead->ccount != 0);
    it.run = fatHead;
    it.k = 0;
}

// The next chunk index, or ORBAWR_NO_CHUNKS at the end.
uint32_t fat_iter_next(fat_iter &it) {
    if (!it.run) return ORBAWR_NO_CHUNKS;
    const uint32_t c = it.run->cstart + it.k;
    // A run with cstart 5 and ccount 2 yields 5 and 6, then the walk moves to the next run.
    if (++it.k == it.run->ccount) {
        it.run = it.run->next;
        it.k = 0;
    }
    return c;
}

// The reader places chunk records by walking the members in file-table order
// and each member's chunks in order; the records were written in index
// order. Both orders agree only when the concatenated chunk lists of the
// registered members are 0, 1, 2, ...
bool chunks_in_member_order(const orbawr_archive *wad) {
    // Runs of 2 and 3 chunks must start at 0 and 2, leaving expect at 5. If member A gets chunk 0,
    // B chunk 1 and A chunk 2, A's second run starts at 2 while expect is 1, and the check fails.
    uint32_t expect = 0;
    for (const orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        for (const orbawr_chunk_run *r = fi->fatHead; r; r = r->next) {
            if (r->cstart != expect) return false;
            expect += r->ccount;
        }
    }
    // Catches chunks that were written but belong to no registered member.
    return expect == wad->chunkCount;
}

// Works in two passes over the same slots: first each slot gets the absolute index of the next
// chunk in its chain, then the values become differences in place.
void build_fat(const orbawr_archive *wad, uint8_t *fat) {
    const uint32_t cc = wad->chunkCount;
    // The marker is larger than any chunk index, so a slot left unlinked trips the assertion in
    // the second pass.
    for (uint32_t i = 0; i < cc; i++) orba_store_le32(fat + 4 * i, kNotInChain);
    for (const orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        if (fi->chunkCount == 0) continue;
        fat_iter it;
        fat_iter_init(it, fi->fatHead);
        uint32_t fcc = fi->chunkCount;
        uint32_t cc_prev = fat_iter_next(it);
        ORBAWR_ASSERT(cc_prev != ORBAWR_NO_CHUNKS);
        fcc--;
        // Each chunk's slot is filled when its successor is known, so the last one is closed after
        // the loop. fcc counts down to confirm that the runs add up to the member's chunkCount.
        for (uint32_t c; (c = fat_iter_next(it)) != ORBAWR_NO_CHUNKS; cc_prev = c, fcc--)
            orba_store_le32(fat + 4 * cc_prev, c);
        orba_store_le32(fat + 4 * cc_prev, ORBAWR_NO_CHUNKS);
        ORBAWR_ASSERT(fcc == 0);
    }
    // Delta coding against a running base; 0 ends a chain.
    uint32_t prev = 0;
    // A member with chunks 0, 1, 2 has slots 1, 2, end, stored as 1, 1, ORBA_FAT_END. The base
    // then restarts at 0, so a next member with chunks 3 and 4 stores 4 and the end. Member order
    // puts each successor at i + 1, so no difference is 0 and none can be taken for the end mark.
    for (uint32_t i = 0; i < cc; i++) {
        const uint32_t val = orba_load_le32(fat + 4 * i);
        if (val == ORBAWR_NO_CHUNKS) {
            orba_store_le32(fat + 4 * i, ORBA_FAT_END);
            prev = 0;
        } else {
            ORBAWR_ASSERT(val < wad->chunkCount);
            orba_store_le32(fat + 4 * i, val - prev);
            prev = val;
        }
    }
}

// Copies text at nameOfs in the name table and returns the next offset.
uint32_t put_name(uint8_t *names, uint32_t nameOfs, const char *text) {
    const uint32_t len = uint32_t(std::strlen(text));
    std::memcpy(names + nameOfs, text, len);
    // The terminator and padding are not written; they come from the zeroed image. "abc" advances
    // the offset by 4, "abcd" by 8.
    return nameOfs + align4(len + 1);
}

// Fills the zeroed directory image of dirsz bytes.
void build_directory(orbawr_archive *wad, uint8_t *dir, uint32_t dirsz, uint32_t fatsz) {
    const uint32_t cc = wad->chunkCount;
    orba_store_le32(dir + ORBA_DIR_CHUNK_COUNT_OFS, cc);
    orba_store_le32(dir + ORBA_DIR_FILE_COUNT_OFS, wad->fileCount);

    // The sizes are kept in fixed-size blocks and the last one may be partly filled, so cwleft
    // ends the copy rather than the end of the list.
    uint32_t cwleft = cc;
    uint8_t *entry = dir + ORBA_DIR_COUNTS_SIZE;
    for (const orbawr_chunk_block *b = wad->ctHead; b && cwleft; b = b->next) {
        for (uint32_t k = 0; k < WR_CHUNK_BLOCK_ENTRIES && cwleft; k++, cwleft--, entry += ORBA_CHUNK_ENTRY_SIZE)
            orba_store_le16(entry + ORBA_CHUNK_PKSIZE_OFS, b->entry[k]);
    }
    ORBAWR_ASSERT(cwleft == 0);

    // The image is laid out as counts, chunk table, file table, optional FAT, then names.
    const uint32_t ftab = ORBA_DIR_COUNTS_SIZE + ORBA_CHUNK_ENTRY_SIZE * cc;
    const uint32_t namesStart = ftab + ORBA_FILE_ENTRY_SIZE * wad->fileCount + fatsz;
    if (fatsz && cc) build_fat(wad, dir + ftab + ORBA_FILE_ENTRY_SIZE * wad->fileCount);

    uint8_t *names = dir + namesStart;
    uint32_t nameOfs = 4;
    for (orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        // A nonzero gnameofs marks a group whose name is already placed, so a group shared by
        // several members is stored once.
        if (fi->group && fi->group->gnameofs == 0) {
            fi->group->gnameofs = nameOfs;
            nameOfs = put_name(names, nameOfs, fi->group->name);
            ORBAWR_ASSERT(nameOfs + namesStart <= dirsz);
        }
    }
    uint32_t nidx = 0;
    for (orbawr_file_info *fi = wad->regHead; fi; fi = fi->next, nidx++) {
        ORBAWR_ASSERT(fi->fname != NULL);
        ORBAWR_ASSERT(fi->fname->name != NULL);
        ORBAWR_ASSERT(nidx != wad->fileCount);
        // Member names follow all group names, in file-table order, so their offsets strictly
        // increase. The delta coding below depends on that.
        fi->fname->nameofs = nameOfs;
        nameOfs = put_name(names, nameOfs, fi->fname->name);
        ORBAWR_ASSERT(nameOfs + namesStart <= dirsz);
    }
    ORBAWR_ASSERT(nidx == wad->fileCount);
    // namesSize was counted before the finish and sized the image, so the two totals must match
    // exactly.
    ORBAWR_ASSERT(nameOfs == wad->namesSize);

    const bool fat = (wad->hdr.flags & ORBA_HDR_FLAG_FAT) != 0;
    uint32_t pnofs = 0;
    uint32_t fdirofs = ftab;
    for (const orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        uint8_t *e = dir + fdirofs;
        // Only an archive with a FAT records a first chunk; otherwise the field is 0, and so it is
        // for a member without chunks.
        orba_store_le32(e + ORBA_FILE_FIRST_CHUNK_OFS, fat && fi->chunkCount ? fi->fatHead->cstart : 0);
        if (fi->group) {
            ORBAWR_ASSERT(fi->group->gnameofs != 0);
            orba_store_le32(e + ORBA_FILE_GROUP_OFS, fi->group->gnameofs);
        }
        orba_store_le64(e + ORBA_FILE_MTIME_OFS, fi->mtime);
        orba_store_le32(e + ORBA_FILE_CRC_OFS, fi->crc);
        orba_store_le32(e + ORBA_FILE_SIZE_OFS, fi->usize);
        orba_store_le32(e + ORBA_FILE_CHUNK_COUNT_OFS, fi->chunkCount);
        ORBAWR_ASSERT(pnofs < fi->fname->nameofs);
        // Name offsets are stored as differences from the previous member: 12, 20, 28 become 12,
        // 8, 8. Group offsets above stay absolute.
        orba_store_le32(e + ORBA_FILE_NAME_OFS, fi->fname->nameofs - pnofs);
        pnofs = fi->fname->nameofs;
        fdirofs += ORBA_FILE_ENTRY_SIZE;
    }
    fdirofs += fatsz + wad->namesSize;
    ORBAWR_ASSERT(fdirofs == dirsz);
}

// Packs the directory image into one of two 16 MiB buffers, keeping the
// smaller stream (ties go to lz_pack). *out receives the chosen buffer.
int32_t pack_directory(orbawr_archive *wad, const uint8_t *dir, uint32_t dirsz, uint8_t **out) {
    // Both buffers have owners, so each early return frees them. take() hands the winner to the
    // caller, and *out is left alone on failure.
    wr_owned<uint8_t> lzbuf{wad->mm, wr_alloc(wad->mm, kPackBufSize)};
    if (!lzbuf) return ORBAWR_E_NOMEM;
    const int32_t pks1 = orba::lz_pack(wad->mm, dir, int32_t(dirsz), lzbuf.get(), kDirPackLimit, 1);
    if (pks1 <= 0) {
        if (pks1 == LZ_PACK_E_NOMEM) {
            ORBAWR_LOG(WR_ERROR, "write error");
            return ORBAWR_E_NOMEM;
        }
        ORBAWR_LOG(WR_ERROR, "directory too big");
        return ORBAWR_E_DIR_TOO_BIG;
    }
    wr_owned<uint8_t> litbuf{wad->mm, wr_alloc(wad->mm, kPackBufSize)};
    if (!litbuf) return ORBAWR_E_NOMEM;
    const int32_t pks = orba::lz_pack_literals(dir, int32_t(dirsz), litbuf.get(),
                                               pks1 <= kDirPackLimit - 1 ? pks1 : kDirPackLimit);
    if (pks > 0 && pks < pks1) {
        ORBAWR_LOG(WR_DEBUG, "dir packer: pks1=%d; pks=%d", pks, pks1);
        *out = litbuf.take();
        return pks;
    }
    *out = lzbuf.take();
    return pks1;
}

// Builds, packs and writes the directory header and directory at pos.
int32_t write_dir(orbawr_archive *wad, int32_t pos) {
    const uint32_t cc = wad->chunkCount;
    uint32_t fatsz = 0;
    if (wad->hdr.flags & ORBA_HDR_FLAG_FAT) {
        fatsz = 4 * cc;
        ORBAWR_LOG(WR_DEBUG, "FAT size: %u", fatsz);
    }
    // Summed in 64 bits so that large counts cannot wrap around before the limit check.
    const uint64_t dirsz64 = ORBA_DIR_COUNTS_SIZE + uint64_t(ORBA_CHUNK_ENTRY_SIZE) * cc +
                             uint64_t(ORBA_FILE_ENTRY_SIZE) * wad->fileCount + fatsz +
                             wad->namesSize;
    if (dirsz64 > ORBA_MAX_DIR_SIZE) {
        ORBAWR_LOG(WR_ERROR, "directory too big");
        return ORBAWR_E_DIR_TOO_BIG;
    }
    const uint32_t dirsz = uint32_t(dirsz64);
    // The image must start zeroed: build_directory leaves name padding and the group field of
    // ungrouped members unwritten.
    wr_owned<uint8_t> dir{wad->mm, zalloc(wad->mm, dirsz)};
    if (!dir) return ORBAWR_E_NOMEM;
    build_directory(wad, dir.get(), dirsz, fatsz);
    const uint32_t ucrc = orba_crc32(dir.get(), dirsz);

    uint8_t *packedBlock = nullptr;
    const int32_t psz = pack_directory(wad, dir.get(), dirsz, &packedBlock);
    // Takes ownership at once, so the packed block is freed on every return below.
    const wr_owned<uint8_t> packed{wad->mm, packedBlock};
    dir.reset();
    if (psz < 0) return psz;
    ORBAWR_LOG(WR_NOTE, "dir: packed from %u to %d", dirsz, psz);

    int32_t rc = 0;
    // Comparing the room left avoids the sum pos + psz, which could overflow int32_t.
    if (ORBA_MAX_STREAM_POS - pos < psz) {
        ORBAWR_LOG(WR_ERROR, "directory (%u bytes) is too big", dirsz);
        rc = ORBAWR_E_ARCHIVE_TOO_BIG;
    } else {
        uint8_t dh[ORBA_DIR_HEADER_SIZE];
        // Both CRCs are taken before scrambling: one over the packed bytes, one over the plain
        // image. The header has to be encoded before packed is scrambled in place.
        orba_encode_dir_header({orba_crc32(packed.get(), uint32_t(psz)), ucrc, uint32_t(psz), dirsz},
                               dh);
        orba_scramble(wad->dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
        orba_scramble(wad->dataKey, ORBA_NONCE_DIR, packed.get(), uint32_t(psz));
        if (!wr_write(wad->strm, dh, sizeof dh) ||
            !wr_write(wad->strm, packed.get(), uint32_t(psz))) {
            ORBAWR_LOG(WR_ERROR, "write error");
            rc = ORBAWR_E_STREAM;
        }
    }
    return rc;
}

// The output stream under the signed-range reader; the stream's read may
// return fewer bytes than asked.
bool range_seek(void *s, int32_t pos) { return wr_seek(static_cast<orbawr_ostream *>(s), pos); }

bool range_read(void *s, void *buf, int32_t count) {
    return wr_read(static_cast<orbawr_ostream *>(s), buf, count);
}

// The 64 bytes of an unsigned archive's signature field: keystream under a
// key drawn from the members, never all zero.
void make_filler(const orbawr_archive *wad, uint8_t sig[ORBA_SIGNATURE_SIZE]) {
    uint32_t h = wad->fileCount;
    for (const orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        h = orba_mix32(h ^ fi->usize);
        h = orba_mix32(h ^ fi->chunkCount);
        h = orba_mix32(h ^ fi->crc);
    }
    if (h == 0) h = ORBA_FILLER_NONZERO_KEY;
    // Scrambling zeros leaves the bare keystream. The same member sizes, chunk counts and CRCs in
    // the same order give the same filler.
    std::memset(sig, 0, ORBA_SIGNATURE_SIZE);
    orba_scramble(h, ORBA_NONCE_SIGNATURE, sig, ORBA_SIGNATURE_SIZE);
}

// Main header, signature field and public key, after the directory.
// *end receives the archive's length.
int32_t patch_head(orbawr_archive *wad, int32_t pos, int32_t *end) {
    // The stream still stands behind the directory, so this must be read before the first seek
    // back.
    const int32_t e = wr_tell(wad->strm);
    if (e < 1 || e > ORBA_MAX_ARCHIVE_SIZE) {
        ORBAWR_LOG(WR_ERROR, "output file too big");
        return ORBAWR_E_ARCHIVE_TOO_BIG;
    }
    *end = e;
    const int32_t hdrpos = int32_t(orba_main_header_ofs(uint32_t(std::strlen(wad->author)),
                                                        uint32_t(std::strlen(wad->title))));
    if (!wr_seek(wad->strm, hdrpos)) {
        ORBAWR_LOG(WR_ERROR, "cannot seek to header");
        return ORBAWR_E_STREAM;
    }
    wad->hdr.dirofs = uint32_t(pos);
    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    orba_encode_main_header(wad->hdr, hdr);
    // The CRC is computed from the encoded header, put into its first four bytes, and only then is
    // the whole header scrambled.
    wad->hdr.crc = orba_main_header_crc(hdr);
    orba_store_le32(hdr, wad->hdr.crc);
    orba_scramble(wad->headerKey, ORBA_NONCE_HEADER, hdr, sizeof hdr);
    if (!wr_write(wad->strm, hdr, sizeof hdr)) {
        ORBAWR_LOG(WR_ERROR, "write error");
        return ORBAWR_E_STREAM;
    }

    uint8_t sig[ORBA_SIGNATURE_SIZE];
    if (wad->sign) {
        ORBAWR_LOG(WR_NOTE, "creating signature");
        // Reads the archive back up to e, so the directory and the final header must already be
        // written.
        orba_signed_range range{wad->strm, range_seek, range_read, e};
        const orba_msg_reader reader = range.msg_reader();
        if (orba_sign_stream(wad->privkey, wad->pubkey, &reader, sig) != 0) {
            ORBAWR_LOG(WR_ERROR, "failed to sign data");
            return ORBAWR_E_ERRORED;
        }
    } else {
        make_filler(wad, sig);
    }
    if (!wr_seek(wad->strm, int32_t(ORBA_MAGIC_SIZE))) {
        ORBAWR_LOG(WR_ERROR, "cannot seek in output file");
        return ORBAWR_E_STREAM;
    }
    uint8_t pub[ORBA_PUBKEY_SIZE];
    std::memcpy(pub, wad->pubkey, sizeof pub);
    // sig must have its final value by now, whether signature or filler, because it is part of
    // this key.
    orba_scramble(orba_pubkey_key(sig, wad->author, wad->title), ORBA_NONCE_PUBKEY, pub, sizeof pub);
    if (!wr_write(wad->strm, sig, sizeof sig) || !wr_write(wad->strm, pub, sizeof pub)) {
        ORBAWR_LOG(WR_ERROR, "write error");
        return ORBAWR_E_STREAM;
    }
    return 0;
}

int32_t finish(orbawr_archive *wad) {
    if (is_error(wad)) {
        ORBAWR_LOG(WR_ERROR, "trying to finish errored archive");
        return ORBAWR_E_ERRORED;
    }
    if (wad->openHead) {
        ORBAWR_LOG(WR_ERROR, "trying to finish archive with opened files");
        return ORBAWR_E_WRONG_STATE;
    }
    if (const int32_t rc = orbawr_check_dir(wad); rc != 0) {
        ORBAWR_LOG(WR_ERROR, "invalid directory");
        return rc;
    }
    // This position becomes the directory offset in the main header, so the stream must stand
    // right behind the last chunk record.
    const int32_t pos = wr_tell(wad->strm);
    if (pos < ORBA_MIN_CHUNK_AREA_END || pos > ORBA_MAX_CHUNK_AREA_END) {
        ORBAWR_LOG(WR_ERROR, "archive too big");
        return ORBAWR_E_ARCHIVE_TOO_BIG;
    }
    int32_t rc = 0;
    if (!chunks_in_member_order(wad)) {
        ORBAWR_LOG(WR_ERROR, "chunk records are not in member order");
        rc = ORBAWR_E_WRONG_STATE;
    } else if (!wad->strm->write) {
        rc = ORBAWR_E_INVALID_ARG;
    } else {
        rc = write_dir(wad, pos);
    }
    if (rc != 0) {
        ORBAWR_LOG(WR_ERROR, "cannot write directory");
        return rc;
    }
    int32_t end = 0;
    rc = patch_head(wad, pos, &end);
    if (rc != 0 || !wad->blockIndex) return rc;
    // Runs last because it reads back the patched head and hashes the final header; any later
    // change to those bytes would no longer match the index.
    rc = orbawr_write_index(wad->mm, wad->strm, uint32_t(end), wad->sign ? wad->privkey : nullptr);
    // The index leaves the stream at the end of the file, so it is moved back to the start of the
    // signed range.
    if (rc == 0 && !wr_seek(wad->strm, int32_t(ORBA_SIGNED_START))) rc = ORBAWR_E_STREAM;
    return rc;
}

}  // namespace

// Consumes the archive: unless the pointer was null to begin with, *pwad is null afterwards, on
// failure as well.
extern "C" int32_t orbawr_write_directory(orbawr_archive **pwad) {
    if (!pwad || !*pwad) return ORBAWR_E_INVALID_ARG;
    int32_t rc = finish(*pwad);
    // orbawr_create_path's file goes into place only after a whole finish.
    orbawr_path_output *owned = (*pwad)->owned;
    (*pwad)->owned = nullptr;
    // The output was detached above so that orbawr_free_archive cannot close it a second time. A
    // failed close is reported only when the finish itself succeeded, which keeps the first error.
    const int32_t closed = close_path_output(owned, rc == 0);
    if (rc == 0) rc = closed;
    orbawr_free_archive(pwad);
    return rc;
}
