// SPDX-License-Identifier: BSD-2-Clause
// Opening an archive: the head and its texts, the key chain, the main
// header, the comment block, the directory header, the signature, and the
// directory, which is unpacked into one block and parsed in place.
#include <cstring>
#include <initializer_list>

#include "crc32.h"
#include "format.h"
#include "lz_unpack.h"
#include "mixhash.h"
#include "sign.h"
#include "text.h"
#include "vfs_internal.h"

namespace {

bool read_exact(orba_iostream *strm, void *buf, uint32_t len) {
    return strm->read(strm, buf, int32_t(len)) == 0;
}

bool all_zero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// The caller's stream under the signed-range reader.
bool range_seek(void *s, int32_t pos) {
    auto *strm = static_cast<orba_iostream *>(s);
    return strm->seek(strm, pos) == 0;
}

bool range_read(void *s, void *buf, int32_t count) {
    auto *strm = static_cast<orba_iostream *>(s);
    return strm->read(strm, buf, count) == 0;
}

// Everything an open owns until it hands it to the handle; whatever is still
// here when the open returns is released.
struct OpenResources {
    orba_memman *mm;
    uint8_t *commentBlock = nullptr;
    uint8_t *packedDir = nullptr;
    uint8_t *dir = nullptr;
    char *commentText = nullptr;
    orba_block_tags *tags = nullptr;
    orba_archive *wad = nullptr;

    ~OpenResources() {
        if (commentText != reinterpret_cast<char *>(commentBlock)) xfree(mm, commentText);
        xfree(mm, commentBlock);
        xfree(mm, packedDir);
        xfree(mm, dir);
        orba_release_tags(mm, tags);
        xfree(mm, wad);
    }
};

// Why a step of the open failed: an ORBA_ERR_ code and the message logged;
// msg nullptr: the step succeeded.
struct Fail {
    int32_t code = ORBA_ERR_OK;
    const char *msg = nullptr;
};

// Reads a length-prefixed header text (author or title) of len bytes into
// out[128]; an invalid text is discarded with a warning.
Fail read_header_text(orba_iostream *strm, uint32_t len, char out[128], const char *readFailed,
                      const char *badLength, const char *discarded) {
    out[0] = 0;
    if (len == 0) return {};
    char buf[256];
    if (!read_exact(strm, buf, len)) return {ORBA_ERR_IO, readFailed};
    if (len > ORBA_MAX_TEXT_LEN) return {ORBA_ERR_DAMAGED_HEADER, badLength};
    buf[len] = 0;
    if (!orba_is_valid_text(buf, ORBA_MAX_TEXT_LEN, false)) {
        ORBA_LOG(ORBA_LOG_WARNING, "%s", discarded);
        return {};
    }
    std::memcpy(out, buf, len + 1);
    return {};
}

// Unpacks or takes over the comment block and keeps the comment when it is
// intact. Returns ORBA_ERR_OK, or the code of the reason (logged) why the
// archive cannot be opened.
int32_t take_comment(OpenResources &res, orba_archive *wad, uint32_t headerKey,
                  uint32_t commentSize, uint32_t packedSize, uint32_t commentCrc) {
    if (wad->openFlags & ORBA_OPEN_NO_MAIN_COMMENT) {
        xrelease(res.mm, res.commentBlock);
        return ORBA_ERR_OK;
    }
    if (commentSize == 0) return ORBA_ERR_OK;
    orba_scramble(headerKey, ORBA_NONCE_COMMENT, res.commentBlock,
                  packedSize ? packedSize : commentSize);
    if (packedSize) {
        res.commentText = static_cast<char *>(xcalloc(res.mm, commentSize + 1));
        if (!res.commentText) {
            ORBA_LOG(ORBA_LOG_ERROR, "orba_open_archive: out of memory for comment data");
            return ORBA_ERR_OUT_OF_MEMORY;
        }
        if (orba::lz_unpack(res.commentBlock, int32_t(packedSize), res.commentText,
                      int32_t(commentSize)) != 1) {
            ORBA_LOG(ORBA_LOG_ERROR, "orba_open_archive: cannot decompress packed comment data");
            return ORBA_ERR_DAMAGED_HEADER;
        }
        xrelease(res.mm, res.commentBlock);
    } else {
        res.commentText = reinterpret_cast<char *>(res.commentBlock);  // zero byte after it
    }
    const char *discard = nullptr;
    if (orba_crc32(res.commentText, commentSize) != commentCrc)
        discard = "orba_open_archive: corrupted comment data, comment discarded";
    else if (!orba_is_valid_text(res.commentText, ORBA_MAX_COMMENT_LEN, true))
        discard = "orba_open_archive: invalid comment data, comment discarded";
    if (discard) {
        ORBA_LOG(ORBA_LOG_WARNING, "%s", discard);
        if (res.commentText != reinterpret_cast<char *>(res.commentBlock))
            xfree(res.mm, res.commentText);
        res.commentText = nullptr;
        xrelease(res.mm, res.commentBlock);
        return ORBA_ERR_OK;
    }
    wad->comment = res.commentText;
    res.commentText = nullptr;
    res.commentBlock = nullptr;
    return ORBA_ERR_OK;
}

// What the open has read and derived so far, step by step. Every step
// returns nullptr when it succeeded, else the message the open fails with;
// the order of the steps and of the checks within each is the order of the
// archive's own checks.
struct OpenState {
    OpenState(orba_iostream *s, uint32_t f, orba_memman *m)
        : caller(s), watch(s), strm(watch.stream()), flags(f), res{m} {}
    orba_iostream *caller;
    // Until the signature is checked every read goes through the watch
    // (strm); after it, only through the checking layer.
    orba_signature_watch watch;
    orba_iostream *strm;
    uint32_t flags;
    OpenResources res;
    // The library's own stream, or NULL: its end-of-data flag is kept as it
    // was before the look for a block index, which may run past the end.
    orba_owned_stream *own = nullptr;

    // The head.
    uint8_t head[ORBA_SIGNED_START];   // as stored: what a block index vouches for
    uint8_t edsign[ORBA_SIGNATURE_SIZE];
    uint8_t pubkey[ORBA_PUBKEY_SIZE];  // plain once the keys are derived
    uint8_t authorLen = 0, titleLen = 0;
    char author[128], title[128];
    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    orba_main_header mh{};
    // The keys.
    uint32_t headerKey = 0;
    uint32_t dataKey = 0;
    // The comment block, and where the chunk records start.
    uint32_t recordOfs = 0;
    // The directory.
    orba_dir_header dirHeader{};
    int32_t auth = ORBA_AUTH_UNSIGNED;
    int32_t checkMode = ORBA_CHECK_NONE;
};

// Magic, signature field, public key, the texts with their paddings, and the
// main header's bytes.
Fail read_head(OpenState &st) {
    orba_iostream *strm = st.strm;
    if (strm->seek(strm, 0) != 0) return {ORBA_ERR_IO, "orba_open_archive: cannot seek to 0"};
    uint8_t magic[ORBA_MAGIC_SIZE];
    if (!read_exact(strm, magic, sizeof magic)) return {ORBA_ERR_IO, "orba_open_archive: cannot read signature"};
    if (std::memcmp(magic, ORBA_MAGIC, ORBA_MAGIC_SIZE) != 0)
        return {ORBA_ERR_NOT_ARCHIVE, "orba_open_archive: invalid signature"};

    if (!read_exact(strm, st.edsign, sizeof st.edsign))
        return {ORBA_ERR_IO, "orba_open_archive: cannot read edsign"};
    if (all_zero(st.edsign, sizeof st.edsign)) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid edsign"};

    if (!read_exact(strm, st.pubkey, sizeof st.pubkey))
        return {ORBA_ERR_IO, "orba_open_archive: cannot read pubkey"};
    if (all_zero(st.pubkey, sizeof st.pubkey)) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid public key"};
    std::memcpy(st.head, magic, ORBA_MAGIC_SIZE);
    std::memcpy(st.head + ORBA_HEAD_SIGNATURE_OFS, st.edsign, sizeof st.edsign);
    std::memcpy(st.head + ORBA_HEAD_PUBKEY_OFS, st.pubkey, sizeof st.pubkey);

    if (!read_exact(strm, &st.authorLen, 1)) return {ORBA_ERR_IO, "orba_open_archive: cannot read author length"};
    if (!read_exact(strm, &st.titleLen, 1)) return {ORBA_ERR_IO, "orba_open_archive: cannot read title length"};

    uint8_t pad[4];
    if (!read_exact(strm, pad, 2)) return {ORBA_ERR_IO, "orba_open_archive: cannot read author padding"};
    if (std::memcmp(pad, ORBA_TEXT_PADDING, 2) != 0) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid author padding"};
    if (const Fail f = read_header_text(
            strm, st.authorLen, st.author, "orba_open_archive: cannot read author",
            "orba_open_archive: invalid author string length",
            "orba_open_archive: invalid author string contents, discarded");
        f.msg)
        return f;

    if (!read_exact(strm, pad, 2)) return {ORBA_ERR_IO, "orba_open_archive: cannot read title padding"};
    if (std::memcmp(pad, ORBA_TEXT_PADDING, 2) != 0) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid title padding"};
    if (const Fail f = read_header_text(
            strm, st.titleLen, st.title, "orba_open_archive: cannot read title",
            "orba_open_archive: invalid title string length",
            "orba_open_archive: invalid title string contents, discarded");
        f.msg)
        return f;

    // The final padding's read failure reports as the title padding's.
    if (!read_exact(strm, pad, 4)) return {ORBA_ERR_IO, "orba_open_archive: cannot read title padding"};
    if (std::memcmp(pad, ORBA_FINAL_PADDING, 4) != 0) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid final padding"};

    if (!read_exact(strm, st.hdr, sizeof st.hdr)) return {ORBA_ERR_IO, "orba_open_archive: cannot read main header"};
    return {};
}

// The key chain (the signature field and the texts give the public-key key;
// the plain public key and the texts give the header key) and the checks of
// the main header.
Fail derive_keys(OpenState &st) {
    orba_scramble(orba_pubkey_key(st.edsign, st.author, st.title), ORBA_NONCE_PUBKEY, st.pubkey,
                  sizeof st.pubkey);
    st.headerKey = orba_header_key(st.pubkey, st.author, st.title);
    orba_scramble(st.headerKey, ORBA_NONCE_HEADER, st.hdr, sizeof st.hdr);

    const orba_main_header &mh = st.mh = orba_decode_main_header(st.hdr);
    if (mh.version != 0) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid version"};
    if (mh.flags > ORBA_MAX_HDR_FLAGS) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid flags"};
    if (mh.csize == 0 && mh.ccrc != 0) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: corrupted header data"};
    if (orba_main_header_crc(st.hdr) != mh.crc) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: corrupted header data"};
    if (mh.pcsize + ORBA_DIROFS_MARGIN >= mh.dirofs) return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid directory offset"};
    return {};
}

// Reads the comment block (kept scrambled until the directory is parsed),
// which ends the data key's chain and places the first chunk record.
Fail read_comment_block(OpenState &st) {
    const uint32_t commentSize = st.mh.csize, packedSize = st.mh.pcsize;
    st.recordOfs = orba_comment_block_ofs(st.authorLen, st.titleLen);
    if (commentSize > 0) {
        const uint32_t blockLen = packedSize ? packedSize : commentSize;
        st.res.commentBlock = static_cast<uint8_t *>(
            xcalloc(st.res.mm, packedSize ? packedSize : commentSize + 1));
        if (!st.res.commentBlock) return {ORBA_ERR_OUT_OF_MEMORY, "orba_open_archive: cannot allocate buffer for comment"};
        if (!read_exact(st.strm, st.res.commentBlock, blockLen))
            return {ORBA_ERR_IO, "orba_open_archive: cannot read comment data"};
        st.recordOfs += blockLen;
        st.dataKey = orba_data_key(st.headerKey, st.res.commentBlock, blockLen);
    } else if (packedSize != 0) {
        return {ORBA_ERR_DAMAGED_HEADER, "orba_open_archive: invalid comment size"};
    } else {
        st.dataKey = orba_data_key(st.headerKey, nullptr, 0);
    }
    return {};
}

// Seeks to the directory header, reads it and checks the sizes.
Fail read_dir_header(OpenState &st) {
    const uint32_t dirofs = st.mh.dirofs;
    // The stream takes positions up to 2^31 - 1 only.
    if (dirofs > uint32_t(ORBA_MAX_STREAM_POS) || st.strm->seek(st.strm, int32_t(dirofs)) != 0)
        return {ORBA_ERR_IO, "orba_open_archive: cannot seek to directory"};
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: dirofs=0x%08x", dirofs);

    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    if (!read_exact(st.strm, dh, sizeof dh)) return {ORBA_ERR_IO, "orba_open_archive: cannot read directory header"};
    orba_scramble(st.dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    st.dirHeader = orba_decode_dir_header(dh);
    const uint32_t P = st.dirHeader.packedSize, U = st.dirHeader.unpackedSize;
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: pkdirsize=0x%08x", P);
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: upkdirsize=0x%08x", U);
    if (P - 1u > ORBA_MAX_DIR_SIZE - 1u ||
        U - ORBA_MIN_DIR_SIZE > ORBA_MAX_DIR_SIZE - ORBA_MIN_DIR_SIZE ||
        P > uint32_t(ORBA_MAX_STREAM_POS) - dirofs)
        return {ORBA_ERR_DAMAGED_DIRECTORY, "orba_open_archive: invalid directory size"};
    return {};
}

// The end of the signed range: the archive's length.
int64_t archive_end(const OpenState &st) {
    return int64_t(st.mh.dirofs) + ORBA_DIR_HEADER_SIZE + st.dirHeader.packedSize;
}

// Checks the block index when one follows the archive: sets the table and
// the check mode when it holds (pubkey NULL for an unsigned archive).
// Success when it holds or there is none (st.res.tags tells which), else
// the failure: ORBA_ERR_DAMAGED_INDEX with the index's own message, or the
// open's when the bytes read so far differ from the index's.
Fail check_index(OpenState &st, const uint8_t *pubkey) {
    const int64_t end = archive_end(st);
    if (end > ORBA_MAX_STREAM_POS) return {};  // no room for an index: none
    const bool hitEnd = st.own && owned_stream_hit_end(st.own);
    orba_block_tags *t = nullptr;
    const char *msg = read_block_index(st.caller, st.res.mm, uint32_t(end), st.head, pubkey, &t);
    if (st.own) set_owned_stream_hit_end(st.own, hitEnd);
    if (msg)
        return {std::strcmp(msg, ORBA_INDEX_NOMEM_TEXT) == 0 ? ORBA_ERR_OUT_OF_MEMORY : ORBA_ERR_DAMAGED_INDEX,
                msg};
    if (!t) return {};
    st.res.tags = t;
    if (!st.watch.has_key())
        return {ORBA_ERR_IO, "orba_open_archive: cannot make a key for the signature check"};
    if (!st.watch.check_against(t, st.caller))
        return pubkey ? Fail{ORBA_ERR_SIGNATURE_INVALID, "orba_open_archive: invalid digital signature"}
                      : Fail{ORBA_ERR_DAMAGED_INDEX, ORBA_INDEX_MISMATCH_TEXT};
    st.checkMode = pubkey ? ORBA_CHECK_INDEX : ORBA_CHECK_UNSIGNED_INDEX;
    return {};
}

// check_index under the caller's flags: a refused index fails the open, or
// with ORBA_OPEN_INDEX_FALLBACK is logged and leaves the archive to be
// checked as without one. Success when the open goes on.
Fail try_index(OpenState &st, const uint8_t *pubkey) {
    if (st.flags & ORBA_OPEN_FULL_CHECK) return {};
    const Fail f = check_index(st, pubkey);
    // Verified or absent; or the bytes differ from a valid index.
    if (!f.msg || st.res.tags || !(st.flags & ORBA_OPEN_INDEX_FALLBACK)) return f;
    ORBA_LOG(ORBA_LOG_WARNING, "%s; checking the whole archive", f.msg);
    return {};
}

// Verifies the signature over the archive's bytes from ORBA_SIGNED_START to
// the end of the directory, by the block index when there is one, unless the
// archive is unsigned or the caller switched the check off; sets the
// authenticity state.
Fail check_signature(OpenState &st) {
    if (st.mh.flags & ORBA_HDR_FLAG_UNSIGNED) {
        st.auth = ORBA_AUTH_UNSIGNED;
        if (st.flags & ORBA_OPEN_NO_SIGNATURE_CHECK) return {};
        return try_index(st, nullptr);
    }
    if (st.flags & ORBA_OPEN_NO_SIGNATURE_CHECK) {
        st.auth = ORBA_AUTH_UNVERIFIED;
        return {};
    }
    if (const Fail f = try_index(st, st.pubkey); f.msg) return f;
    if (st.res.tags) {
        st.auth = ORBA_AUTH_VERIFIED;
        return {};
    }
    orba_signed_range range{st.strm, range_seek, range_read, archive_end(st)};
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: file size: %d", int32_t(range.end));
    ORBA_LOG(ORBA_LOG_NOTE, "checking digital signature...");
    // An end the stream cannot take fails the check itself.
    if (range.end <= ORBA_MAX_STREAM_POS) {
        if (!st.watch.has_key()) return {ORBA_ERR_IO, "orba_open_archive: cannot make a key for the signature check"};
        if (!st.watch.begin_check(st.res.mm, uint32_t(range.end)))
            return {ORBA_ERR_OUT_OF_MEMORY, "orba_open_archive: cannot allocate memory for the signature check"};
    }
    const orba_msg_reader reader = range.msg_reader();
    if (orba_verify_stream(st.edsign, st.pubkey, &reader) != 1 || !st.watch.check_complete())
        return {ORBA_ERR_SIGNATURE_INVALID, "orba_open_archive: invalid digital signature"};
    st.res.tags = st.watch.take_tags();
    st.auth = ORBA_AUTH_VERIFIED;
    st.checkMode = ORBA_CHECK_WHOLE_FILE;
    return {};
}

// Reads, descrambles and checks the packed directory and unpacks it into one
// block of U + 4 bytes, the last 4 zero.
Fail read_directory(OpenState &st) {
    orba_memman *mm = st.res.mm;
    const uint32_t dirofs = st.mh.dirofs;
    const uint32_t P = st.dirHeader.packedSize, U = st.dirHeader.unpackedSize;
    orba_iostream *strm = st.caller;
    if (dirofs > uint32_t(ORBA_MAX_STREAM_POS) - ORBA_DIR_HEADER_SIZE ||
        strm->seek(strm, int32_t(dirofs + ORBA_DIR_HEADER_SIZE)) != 0)
        return {ORBA_ERR_IO, "orba_open_archive: cannot seek to directory data"};

    st.res.dir = static_cast<uint8_t *>(xalloc(mm, U + 4));
    if (!st.res.dir) return {ORBA_ERR_OUT_OF_MEMORY, "orba_open_archive: cannot allocate memory for unpacked directory"};
    std::memset(st.res.dir + U, 0, 4);  // terminates a name that runs to the very end
    st.res.packedDir = static_cast<uint8_t *>(xalloc(mm, P));
    if (!st.res.packedDir) return {ORBA_ERR_OUT_OF_MEMORY, "orba_open_archive: cannot allocate memory for packed directory"};
    // Without tags (no signature checked) a plain read at the position just
    // taken; the checked read would seek there a second time.
    const int got = st.res.tags ? orba_checked_read(st.res.tags, strm, dirofs + ORBA_DIR_HEADER_SIZE,
                                                    P, st.res.packedDir, nullptr, nullptr)
                    : read_exact(strm, st.res.packedDir, P) ? ORBA_CHECKED_OK
                                                            : ORBA_CHECKED_READ_FAILED;
    if (got == ORBA_CHECKED_CHANGED) return {ORBA_ERR_CHANGED, "orba_open_archive: " ORBA_CHANGED_TEXT};
    if (got != ORBA_CHECKED_OK) return {ORBA_ERR_IO, "orba_open_archive: cannot read directory data"};
    orba_scramble(st.dataKey, ORBA_NONCE_DIR, st.res.packedDir, P);

    const uint32_t realPackedCrc = orba_crc32(st.res.packedDir, P);
    if (realPackedCrc != st.dirHeader.packedCrc) {
        ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: pkcrc: file=0x%08x; real=0x%08x",
                 st.dirHeader.packedCrc, realPackedCrc);
        return {ORBA_ERR_DAMAGED_DIRECTORY, "orba_open_archive: corrupted packed directory data"};
    }
    if (orba::lz_unpack(st.res.packedDir, int32_t(P), st.res.dir, int32_t(U)) != 1)
        return {ORBA_ERR_DAMAGED_DIRECTORY, "orba_open_archive: cannot decompress directory"};
    xrelease(mm, st.res.packedDir);
    const uint32_t realUnpackedCrc = orba_crc32(st.res.dir, U);
    if (realUnpackedCrc != st.dirHeader.unpackedCrc) {
        ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: upkcrc: file=0x%08x; real=0x%08x",
                 st.dirHeader.unpackedCrc, realUnpackedCrc);
        return {ORBA_ERR_DAMAGED_DIRECTORY, "orba_open_archive: corrupted unpacked directory data"};
    }
    return {};
}

// The handle: filled from the state, then the directory parsed in place and
// the comment taken over between the parse's two halves.
Fail make_handle(OpenState &st) {
    OpenResources &res = st.res;
    res.wad = static_cast<orba_archive *>(xcalloc(res.mm, sizeof(orba_archive)));
    if (!res.wad) return {ORBA_ERR_OUT_OF_MEMORY, "orba_open_archive: cannot allocate memory for orba handle"};
    orba_archive *wad = res.wad;
    wad->strm = st.caller;
    wad->mm = res.mm;
    wad->openFlags = st.flags;
    wad->hdrFlags = st.mh.flags;
    wad->auth = st.auth;
    if (st.auth != ORBA_AUTH_UNSIGNED) std::memcpy(wad->pubkey, st.pubkey, sizeof st.pubkey);
    std::memcpy(wad->author, st.author, sizeof st.author);
    std::memcpy(wad->title, st.title, sizeof st.title);
    wad->dir = res.dir;
    wad->dirSize = st.dirHeader.unpackedSize;
    wad->dirofs = st.mh.dirofs;
    wad->archiveSize = st.mh.dirofs + ORBA_DIR_HEADER_SIZE + st.dirHeader.packedSize;
    wad->dataKey = st.dataKey;
    wad->tags = res.tags;
    wad->checkMode = st.checkMode;
    for (orba_uint &b : wad->buckets) b = ORBA_NOFIDX;
    wad->chunkCount = orba_load_le32(res.dir + ORBA_DIR_CHUNK_COUNT_OFS);
    wad->fileCount = orba_load_le32(res.dir + ORBA_DIR_FILE_COUNT_OFS);

    const Fail unparsed{ORBA_ERR_DAMAGED_DIRECTORY, "orba_open_archive: cannot parse directory"};
    if (parse_dir_tables(wad) != 0) return unparsed;
    if (const int32_t code =
            take_comment(res, wad, st.headerKey, st.mh.csize, st.mh.pcsize, st.mh.ccrc))
        return {code, unparsed.msg};
    if (const int r = parse_dir_files(wad, st.recordOfs)) {
        xrelease(res.mm, wad->comment);
        return {r == -2 ? ORBA_ERR_OUT_OF_MEMORY : ORBA_ERR_DAMAGED_DIRECTORY, unparsed.msg};
    }

    wad->useCounter = 1;
    for (orba_slot &s : wad->slots) s = {ORBA_NOFIDX, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    wad->fetchMemo = {ORBA_NOFIDX, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    wad->globBuffers = 4;
    return {};
}

}  // namespace

orba_handle orba::open_archive(orba_iostream *strm, uint32_t flags, orba_memman *mm,
                               const OpenRequest &req) {
    auto fail = [&](Fail f) -> orba_handle {
        ORBA_LOG(ORBA_LOG_ERROR, "%s", f.msg);
        // A read the library's own stream could not serve ran into its end.
        if ((f.code == ORBA_ERR_IO || f.code == ORBA_ERR_SIGNATURE_INVALID) && req.own &&
            owned_stream_hit_end(req.own))
            f.code = ORBA_ERR_TRUNCATED;
        note_error(req.err, f.code, "%s", f.msg);
        return nullptr;
    };
    if (!strm || !strm->seek || !strm->read)
        return fail({ORBA_ERR_BAD_ARGUMENT, "orba_open_archive: invalid stream"});
    if (req.signer && (flags & ORBA_OPEN_NO_SIGNATURE_CHECK))
        return fail({ORBA_ERR_BAD_ARGUMENT,
                     "orba_open_archive: a required signer needs the signature check"});
    OpenState st{strm, flags, mm};
    st.own = req.own;
    // A required signer: after the check, so that a damaged archive reports
    // its damage rather than a key it never had.
    auto check_signer = [&req](OpenState &s) -> Fail {
        if (!req.signer) return {};
        if (s.auth == ORBA_AUTH_UNSIGNED)
            return {ORBA_ERR_NOT_SIGNED, "orba_open_archive: archive is not signed"};
        if (std::memcmp(s.pubkey, req.signer, ORBA_PUBKEY_SIZE) != 0)
            return {ORBA_ERR_OTHER_SIGNER, "orba_open_archive: signed by another key"};
        return {};
    };
    for (const auto step : {read_head, derive_keys, read_comment_block, read_dir_header,
                            check_signature})
        if (const Fail f = step(st); f.msg) return fail(f);
    if (const Fail f = check_signer(st); f.msg) return fail(f);
    for (const auto step : {read_directory, make_handle})
        if (const Fail f = step(st); f.msg) return fail(f);
    // The handle owns the directory block from here on.
    orba_archive *wad = st.res.wad;
    st.res.dir = nullptr;
    st.res.tags = nullptr;
    st.res.wad = nullptr;
    note_error(req.err, ORBA_ERR_OK, "%s", "");
    return wad;
}

extern "C" orba_handle orba_open_archive(orba_iostream *strm, uint32_t flags, orba_memman *mm) {
    return open_archive(strm, flags, mm, OpenRequest{});
}
