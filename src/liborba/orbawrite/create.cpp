// SPDX-License-Identifier: BSD-2-Clause
// The archive object: error state, release, queries, validity checks, and
// creation, which writes the head, the main header placeholder and the
// comment block.
#include <cstring>
#include <initializer_list>

#include "crc32.h"
#include "lz_pack.h"
#include "mixhash.h"
#include "sign.h"
#include "text.h"
#include "wr_internal.h"

// --- error state and release ---------------------------------------------

void orba::free_file_info(orbawr_memman *mm, orbawr_file_info *fi) {
    // The group is not freed here, because members share groups and the archive's own list owns
    // them.
    if (fi->fname) {
        wr_free(mm, fi->fname->name);
        wr_free(mm, fi->fname);
    }
    // The successor is read before the run is freed; the other lists are released the same way.
    for (orbawr_chunk_run *r = fi->fatHead; r;) {
        orbawr_chunk_run *next = r->next;
        wr_free(mm, r);
        r = next;
    }
    wr_free(mm, fi->wrbuf);
    wr_free(mm, fi);
}

// Empties the archive but leaves the struct itself allocated, so that a caller still holding the
// pointer after a failure can query and free it.
void orbawr_free_archive_memory(orbawr_archive *wad) {
    orbawr_memman *mm = wad->mm;
    // A member must be on just one of these lists, or it would be freed twice.
    for (orbawr_file_info *list : {wad->regHead, wad->openHead}) {
        while (list) {
            orbawr_file_info *next = list->next;
            free_file_info(mm, list);
            list = next;
        }
    }
    for (orbawr_group_info *g = wad->groups; g;) {
        orbawr_group_info *next = g->next;
        wr_free(mm, g->name);
        wr_free(mm, g);
        g = next;
    }
    for (orbawr_chunk_block *b = wad->ctHead; b;) {
        orbawr_chunk_block *next = b->next;
        wr_free(mm, b);
        b = next;
    }
    wr_free(mm, wad->grownBuckets);
    // The private key goes with the rest.
    orbawr_path_output *owned = wad->owned;
    // The zeroed list heads let orbawr_free_archive run this again after wr_fail without freeing a
    // node twice. The allocator and the path output are restored because that later call still
    // needs both.
    std::memset(static_cast<void *>(wad), 0, sizeof *wad);
    wad->mm = mm;
    wad->owned = owned;
}

// Makes an error permanent: the members and groups are gone afterwards, so pointers to them must
// not be used. The code is passed through so that a caller can return it directly.
int32_t orba::wr_fail(orbawr_archive *wad, int32_t code) {
    orbawr_free_archive_memory(wad);
    return code;
}

// Works on a live archive and on one already emptied by wr_fail. The path output is closed as
// unsuccessful; orbawr_write_directory detaches it beforehand, so a finished file does not take
// this route.
extern "C" void orbawr_free_archive(orbawr_archive **pwad) {
    if (!pwad || !*pwad) return;
    orbawr_archive *wad = *pwad;
    *pwad = nullptr;
    orbawr_free_archive_memory(wad);
    close_path_output(wad->owned, false);
    wr_free(wad->mm, wad);
}

// --- stream calls ---------------------------------------------------------

bool orba::wr_write(orbawr_ostream *s, const void *buf, uint32_t n) {
    // Zero lengths must be filtered out by the caller, as put does; the upper bound keeps the cast
    // to int32_t from turning negative.
    ORBAWR_ASSERT(n > 0 && n <= 0x7FFFFFFFu);
    return s->write && s->write(s, buf, int32_t(n)) == 0;
}

bool orba::wr_seek(orbawr_ostream *s, int32_t pos) { return s->seek && s->seek(s, pos) == 0; }

// A stream without tell gives -1, which patch_head rejects as a position below 1.
int32_t orba::wr_tell(orbawr_ostream *s) { return s->tell ? s->tell(s) : -1; }

bool orba::wr_read(orbawr_ostream *s, void *buf, int32_t count) {
    if (!s->read) return false;
    auto *dst = static_cast<uint8_t *>(buf);
    // Short reads are continued: 100 bytes may arrive as 60 and then 40. Zero means the data ended
    // too early, and a result above count is refused because it would push dst past the buffer.
    while (count > 0) {
        const int32_t got = s->read(s, dst, count);
        if (got <= 0 || got > count) return false;
        dst += got;
        count -= got;
    }
    return true;
}

// --- queries ---------------------------------------------------------------

extern "C" int32_t orbawr_is_error(const orbawr_archive *wad) { return is_live(wad) ? 0 : 1; }

extern "C" orbawr_memman *orbawr_get_memman(const orbawr_archive *wad) {
    return is_live(wad) ? wad->mm : nullptr;
}

extern "C" orbawr_ostream *orbawr_get_outstrm(const orbawr_archive *wad) {
    // There is no liveness check, but wr_fail clears strm, so an emptied archive also gives null.
    return wad ? wad->strm : nullptr;
}

extern "C" orbawr_archive *orbawr_force_fat(orbawr_archive *wad) {
    // The flag is read when the directory is built, so it can be set at any time before the
    // finish.
    if (is_live(wad)) wad->hdr.flags |= ORBA_HDR_FLAG_FAT;
    return wad;
}

extern "C" int32_t orbawr_is_fat(const orbawr_archive *wad) {
    return is_live(wad) && (wad->hdr.flags & ORBA_HDR_FLAG_FAT) ? 1 : 0;
}

extern "C" int32_t orbawr_is_valid_file_name(const char *name) {
    return orba_is_valid_member_name(name) ? 1 : 0;
}

extern "C" int32_t orbawr_is_valid_group_name(const char *name) {
    // A null group is valid and means the member has none, while a member name gets no such
    // exception.
    return !name || orba_is_valid_group_name(name) ? 1 : 0;
}

extern "C" int32_t orbawr_is_valid_comment(const char *text) {
    return !text || orba_is_valid_text(text, ORBA_MAX_COMMENT_LEN, true) ? 1 : 0;
}

extern "C" int32_t orbawr_check_dir(const orbawr_archive *wad) {
    if (!wad) return ORBAWR_E_INVALID_ARG;
    if (is_error(wad)) return ORBAWR_E_ERRORED;
    // namesSize starts at 4 and even the shortest name adds 4, so a value below 8 means that no
    // member was added.
    if (wad->namesSize < 8) return ORBAWR_E_NAMES_SIZE;
    if (wad->namesSize % 4) return ORBAWR_E_NAMES_ALIGN;
    if (wad->chunkCount > ORBA_MAX_CHUNKS) return ORBAWR_E_TOO_MANY_CHUNKS;
    if (wad->fileCount > ORBA_MAX_FILES) return ORBAWR_E_TOO_MANY_FILES;
    return 0;
}

extern "C" int32_t orbawr_is_valid_dir(const orbawr_archive *wad) {
    return orbawr_check_dir(wad) == 0 ? 1 : 0;
}

// --- creation --------------------------------------------------------------

namespace {

// Writes n bytes, or logs msg (when given) and fails; n = 0 writes nothing.
bool put(orbawr_archive *wad, const void *buf, uint32_t n, const char *msg) {
    // An empty author or title reaches this with n = 0, which wr_write would assert on.
    if (n == 0 || wr_write(wad->strm, buf, n)) return true;
    if (msg) ORBAWR_LOG(WR_ERROR, "%s", msg);
    return false;
}

// Lays down the fixed start of the file. patch_head later overwrites the signature and public key
// in place, so their sizes and positions must agree with it.
bool write_head(orbawr_archive *wad) {
    if (!wr_seek(wad->strm, 0)) {
        ORBAWR_LOG(WR_ERROR, "cannot seek to start");
        return false;
    }
    if (!put(wad, ORBA_MAGIC, ORBA_MAGIC_SIZE, "cannot write sign")) return false;

    // Placeholder signature field; the finish always overwrites it.
    uint8_t sig[ORBA_SIGNATURE_SIZE] = {};
    orba_scramble(orba_mix_hash(ORBA_SEED_PLACEHOLDER, wad->pubkey, ORBA_PUBKEY_SIZE),
                  ORBA_NONCE_SIGNATURE, sig, sizeof sig);
    if (!put(wad, sig, sizeof sig, "cannot write edsign")) return false;

    uint8_t pub[ORBA_PUBKEY_SIZE];
    // The copy is needed because scrambling works in place and wad->pubkey is still used for the
    // header key and for signing.
    std::memcpy(pub, wad->pubkey, sizeof pub);
    // The key comes from the signature bytes just written, so replacing the signature also means
    // rewriting this field.
    orba_scramble(orba_mix_hash(ORBA_SEED_PUBKEY, sig, sizeof sig), ORBA_NONCE_PUBKEY, pub,
                  sizeof pub);
    if (!put(wad, pub, sizeof pub, "cannot write public key")) return false;

    // Each length is stored in one byte, so ORBA_MAX_TEXT_LEN must not exceed 255.
    const uint8_t la = uint8_t(std::strlen(wad->author));
    const uint8_t lt = uint8_t(std::strlen(wad->title));
    return put(wad, &la, 1, "cannot write author length") &&
           put(wad, &lt, 1, "cannot write title length") &&
           put(wad, ORBA_TEXT_PADDING, 2, "cannot write author padding") &&
           put(wad, wad->author, la, "cannot write author text") &&
           put(wad, ORBA_TEXT_PADDING, 2, "cannot write title padding") &&
           put(wad, wad->title, lt, "cannot write title text") &&
           put(wad, ORBA_FINAL_PADDING, 4, "cannot write final padding");
}

// Packs the comment into buf (csz bytes); returns the size of the block to
// store, setting the packed size in the header, or -6.
int32_t pack_comment(orbawr_archive *wad, const char *comment, uint32_t csz, uint8_t *buf) {
    // Only a strict gain counts: packing 200 bytes into 200 is treated as a failure and the text
    // is stored.
    const auto fits = [csz](int32_t r) { return r > 0 && uint32_t(r) < csz; };
    // This first run is only for the size, since lz_pack overwrites the same buffer. With csz =
    // 1000, lit = 600 and p = 640, the literal coder runs again and p becomes 600. A tie keeps the
    // LZ result.
    const int32_t lit = orba::lz_pack_literals(comment, int32_t(csz), buf, int32_t(csz));
    int32_t p = orba::lz_pack(wad->mm, comment, int32_t(csz), buf, int32_t(csz), 1);
    if (p == LZ_PACK_E_NOMEM) return ORBAWR_E_NOMEM;
    if (fits(lit) && (!fits(p) || p > lit))
        p = orba::lz_pack_literals(comment, int32_t(csz), buf, int32_t(csz));
    if (fits(p)) {
        ORBAWR_LOG(WR_NOTE, "comment: packed from %u to %d", csz, p);
        wad->hdr.pcsize = uint16_t(p);
        return p;
    }
    ORBAWR_LOG(WR_NOTE, "comment: cannot pack, write uncompressed");
    // A packed size of 0 marks the comment as stored unpacked.
    wad->hdr.pcsize = 0;
    std::memcpy(buf, comment, csz);
    return int32_t(csz);
}

// Main header placeholder and comment block; sets the data key.
bool write_comment(orbawr_archive *wad, const char *comment) {
    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    const size_t len = comment ? std::strlen(comment) : 0;
    // Starts at the offset of the comment block and grows below by the bytes stored there, ending
    // where the chunk area begins.
    wad->areaEnd = orba_comment_block_ofs(uint32_t(std::strlen(wad->author)), uint32_t(std::strlen(wad->title)));
    if (len == 0) {
        // Without a comment the data key depends on the header key alone.
        wad->dataKey = orba_data_key(wad->headerKey, nullptr, 0);
        orba_encode_main_header(wad->hdr, hdr);
        return put(wad, hdr, sizeof hdr, nullptr);
    }
    const uint32_t u_csz = uint32_t(len);
    ORBAWR_ASSERT(u_csz < 65556);
    wad->hdr.csize = uint16_t(u_csz);
    wad->hdr.ccrc = orba_crc32(comment, u_csz);
    // The size of the text is enough, as both packers are limited to csz and the fallback copies
    // exactly that much.
    const wr_owned<uint8_t> buf{wad->mm, wr_alloc(wad->mm, u_csz)};
    if (!buf) {
        ORBAWR_LOG(WR_ERROR, "cannot alloc comment buffer");
        return false;
    }
    const int32_t p = pack_comment(wad, comment, u_csz, buf.get());
    if (p <= 0) return false;
    // Must follow pack_comment, which sets pcsize in the header.
    orba_encode_main_header(wad->hdr, hdr);
    if (!put(wad, hdr, sizeof hdr, nullptr)) return false;
    // Scrambling comes before the key derivation because the data key is taken from the bytes as
    // stored in the file. Swapping the two would change the key for everything after the comment.
    orba_scramble(wad->headerKey, ORBA_NONCE_COMMENT, buf.get(), uint32_t(p));
    wad->dataKey = orba_data_key(wad->headerKey, buf.get(), uint32_t(p));
    wad->areaEnd += p;
    return put(wad, buf.get(), uint32_t(p), nullptr);
}

}  // namespace

extern "C" orbawr_archive *orbawr_new_archive(orbawr_memman *mm, orbawr_ostream *strm,
                                              const char *author, const char *title,
                                              const char *comment, uint32_t flags,
                                              const uint8_t *privkey, uint8_t *pubkey_out,
                                              int32_t *err) {
    int32_t local_err;
    if (!err) err = &local_err;
    // Cleared before any check, so a caller whose arguments are rejected sees zeros.
    if (pubkey_out) std::memset(pubkey_out, 0, ORBA_PUBKEY_SIZE);

    if (!strm) return *err = ORBAWR_E_ERRORED, nullptr;
    // A private key is required even with ORBAWR_NEW_DONT_SIGN, because the public key derived
    // from it is written to the head and feeds the header key.
    if (!privkey || !orbawr_is_good_privkey(privkey)) return *err = ORBAWR_E_BAD_KEY, nullptr;
    if (author && !orba_is_valid_text(author, ORBA_MAX_TEXT_LEN, false))
        return *err = ORBAWR_E_BAD_AUTHOR, nullptr;
    if (title && !orba_is_valid_text(title, ORBA_MAX_TEXT_LEN, false))
        return *err = ORBAWR_E_BAD_TITLE, nullptr;
    if (comment && !orba_is_valid_text(comment, ORBA_MAX_COMMENT_LEN, true))
        return *err = ORBAWR_E_BAD_COMMENT, nullptr;
    if (flags & ~(ORBAWR_NEW_DONT_SIGN | ORBAWR_NEW_BLOCK_INDEX)) return *err = ORBAWR_E_BAD_FLAGS, nullptr;

    *err = ORBAWR_E_ERRORED;
    auto *wad = static_cast<orbawr_archive *>(wr_alloc(mm, sizeof(orbawr_archive)));
    if (!wad) return nullptr;
    std::memset(static_cast<void *>(wad), 0, sizeof *wad);
    // The first 4 bytes of the name table stay unused, so that offset 0 can mean no name.
    wad->namesSize = 4;
    wad->mm = mm;
    wad->strm = strm;

    ORBAWR_LOG(WR_NOTE, "generating public key");
    orba_public_key_from_private(privkey, wad->pubkey);
    if (pubkey_out) std::memcpy(pubkey_out, wad->pubkey, ORBA_PUBKEY_SIZE);
    std::memcpy(wad->privkey, privkey, ORBA_PRIVKEY_SIZE);
    wad->sign = (flags & ORBAWR_NEW_DONT_SIGN) ? 0 : 1;
    wad->blockIndex = (flags & ORBAWR_NEW_BLOCK_INDEX) ? 1 : 0;
    // The length checks above make these copies fit; a null text stays empty from the memset.
    if (author) std::strcpy(wad->author, author);
    if (title) std::strcpy(wad->title, title);

    bool ok = write_head(wad);
    if (ok) {
        // The header key and flags must be set before write_comment, which encodes the flags and
        // derives the data key from the header key.
        wad->headerKey = orba_header_key(wad->pubkey, wad->author, wad->title);
        wad->hdr.flags = ORBA_HDR_FLAG_DELTA_NAMES | (wad->sign ? 0 : ORBA_HDR_FLAG_UNSIGNED);
        ok = write_comment(wad, comment);
    }
    if (!ok) {
        // Releases the archive but not strm, which stays with the caller, including whatever was
        // already written to it.
        orbawr_free_archive(&wad);
        return nullptr;
    }
    *err = 0;
    return wad;
}
