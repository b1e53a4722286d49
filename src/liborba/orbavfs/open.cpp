// Opening an archive: the head and its texts, the key chain, the main
// header, the comment block, the directory header, the signature, and the
// directory, which is unpacked into one block and parsed in place.
#include <cstring>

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
    orba_archive *wad = nullptr;

    ~OpenResources() {
        if (commentText != reinterpret_cast<char *>(commentBlock)) xfree(mm, commentText);
        xfree(mm, commentBlock);
        xfree(mm, packedDir);
        xfree(mm, dir);
        xfree(mm, wad);
    }
};

orba_handle fail(const char *msg) {
    ORBA_LOG(ORBA_LOG_ERROR, "%s", msg);
    return nullptr;
}

// Reads a length-prefixed header text (author or title) of len bytes into
// out[128]; an invalid text is discarded with a warning. nullptr on success,
// else the failure message.
const char *read_header_text(orba_iostream *strm, uint32_t len, char out[128],
                             const char *readFailed, const char *badLength,
                             const char *discarded) {
    out[0] = 0;
    if (len == 0) return nullptr;
    char buf[256];
    if (!read_exact(strm, buf, len)) return readFailed;
    if (len > ORBA_MAX_TEXT_LEN) return badLength;
    buf[len] = 0;
    if (!orba_is_valid_text(buf, ORBA_MAX_TEXT_LEN, false)) {
        ORBA_LOG(ORBA_LOG_WARNING, "%s", discarded);
        return nullptr;
    }
    std::memcpy(out, buf, len + 1);
    return nullptr;
}

// Unpacks or takes over the comment block and keeps the comment when it is
// intact. Returns false when the archive cannot be opened.
bool take_comment(OpenResources &res, orba_archive *wad, uint32_t headerKey,
                  uint32_t commentSize, uint32_t packedSize, uint32_t commentCrc) {
    if (wad->openFlags & ORBA_OPEN_NO_MAIN_COMMENT) {
        xrelease(res.mm, res.commentBlock);
        return true;
    }
    if (commentSize == 0) return true;
    orba_scramble(headerKey, ORBA_NONCE_COMMENT, res.commentBlock,
                  packedSize ? packedSize : commentSize);
    if (packedSize) {
        res.commentText = static_cast<char *>(xcalloc(res.mm, commentSize + 1));
        if (!res.commentText) {
            ORBA_LOG(ORBA_LOG_ERROR, "orba_open_archive: out of memory for comment data");
            return false;
        }
        if (orba::lz_unpack(res.commentBlock, int32_t(packedSize), res.commentText,
                      int32_t(commentSize)) != 1) {
            ORBA_LOG(ORBA_LOG_ERROR, "orba_open_archive: cannot decompress packed comment data");
            return false;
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
        return true;
    }
    wad->comment = res.commentText;
    res.commentText = nullptr;
    res.commentBlock = nullptr;
    return true;
}

}  // namespace

extern "C" orba_handle orba_open_archive(orba_iostream *strm, uint32_t flags, orba_memman *mm) {
    if (!strm || !strm->seek || !strm->read) return fail("orba_open_archive: invalid stream");
    OpenResources res{mm};

    if (strm->seek(strm, 0) != 0) return fail("orba_open_archive: cannot seek to 0");
    uint8_t magic[ORBA_MAGIC_SIZE];
    if (!read_exact(strm, magic, sizeof magic))
        return fail("orba_open_archive: cannot read signature");
    if (std::memcmp(magic, ORBA_MAGIC, ORBA_MAGIC_SIZE) != 0) return fail("orba_open_archive: invalid signature");

    uint8_t edsign[ORBA_SIGNATURE_SIZE];
    if (!read_exact(strm, edsign, sizeof edsign))
        return fail("orba_open_archive: cannot read edsign");
    if (all_zero(edsign, sizeof edsign)) return fail("orba_open_archive: invalid edsign");

    uint8_t pubkey[ORBA_PUBKEY_SIZE];
    if (!read_exact(strm, pubkey, sizeof pubkey))
        return fail("orba_open_archive: cannot read pubkey");
    if (all_zero(pubkey, sizeof pubkey)) return fail("orba_open_archive: invalid public key");

    uint8_t authorLen, titleLen;
    if (!read_exact(strm, &authorLen, 1))
        return fail("orba_open_archive: cannot read author length");
    if (!read_exact(strm, &titleLen, 1)) return fail("orba_open_archive: cannot read title length");

    uint8_t pad[4];
    if (!read_exact(strm, pad, 2)) return fail("orba_open_archive: cannot read author padding");
    if (std::memcmp(pad, ORBA_TEXT_PADDING, 2) != 0)
        return fail("orba_open_archive: invalid author padding");
    char author[128], title[128];
    if (const char *msg = read_header_text(
            strm, authorLen, author, "orba_open_archive: cannot read author",
            "orba_open_archive: invalid author string length",
            "orba_open_archive: invalid author string contents, discarded"))
        return fail(msg);

    if (!read_exact(strm, pad, 2)) return fail("orba_open_archive: cannot read title padding");
    if (std::memcmp(pad, ORBA_TEXT_PADDING, 2) != 0)
        return fail("orba_open_archive: invalid title padding");
    if (const char *msg = read_header_text(
            strm, titleLen, title, "orba_open_archive: cannot read title",
            "orba_open_archive: invalid title string length",
            "orba_open_archive: invalid title string contents, discarded"))
        return fail(msg);

    if (!read_exact(strm, pad, 4)) return fail("orba_open_archive: cannot read title padding");
    if (std::memcmp(pad, ORBA_FINAL_PADDING, 4) != 0)
        return fail("orba_open_archive: invalid final padding");

    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    if (!read_exact(strm, hdr, sizeof hdr)) return fail("orba_open_archive: cannot read main header");

    // Key chain: signature field and texts give the public-key key; the
    // plain public key and the texts give the header key.
    orba_scramble(orba_pubkey_key(edsign, author, title), ORBA_NONCE_PUBKEY, pubkey, sizeof pubkey);
    const uint32_t headerKey = orba_header_key(pubkey, author, title);
    orba_scramble(headerKey, ORBA_NONCE_HEADER, hdr, sizeof hdr);

    const orba_main_header mh = orba_decode_main_header(hdr);
    const uint32_t hdrFlags = mh.flags, dirofs = mh.dirofs, commentSize = mh.csize;
    const uint32_t packedCommentSize = mh.pcsize, commentCrc = mh.ccrc;
    if (mh.version != 0) return fail("orba_open_archive: invalid version");
    if (hdrFlags > ORBA_MAX_HDR_FLAGS) return fail("orba_open_archive: invalid flags");
    if (commentSize == 0 && commentCrc != 0) return fail("orba_open_archive: corrupted header data");
    if (orba_main_header_crc(hdr) != mh.crc) return fail("orba_open_archive: corrupted header data");
    if (packedCommentSize + ORBA_DIROFS_MARGIN >= dirofs)
        return fail("orba_open_archive: invalid directory offset");

    uint32_t recordOfs = orba_comment_block_ofs(authorLen, titleLen);
    uint32_t dataKey;
    if (commentSize > 0) {
        const uint32_t blockLen = packedCommentSize ? packedCommentSize : commentSize;
        res.commentBlock = static_cast<uint8_t *>(
            xcalloc(mm, packedCommentSize ? packedCommentSize : commentSize + 1));
        if (!res.commentBlock) return fail("orba_open_archive: cannot allocate buffer for comment");
        if (!read_exact(strm, res.commentBlock, blockLen))
            return fail("orba_open_archive: cannot read comment data");
        recordOfs += blockLen;
        dataKey = orba_data_key(headerKey, res.commentBlock, blockLen);
    } else if (packedCommentSize != 0) {
        return fail("orba_open_archive: invalid comment size");
    } else {
        dataKey = orba_data_key(headerKey, nullptr, 0);
    }

    // The stream takes positions up to 2^31 - 1 only.
    if (dirofs > uint32_t(ORBA_MAX_STREAM_POS) || strm->seek(strm, int32_t(dirofs)) != 0)
        return fail("orba_open_archive: cannot seek to directory");
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: dirofs=0x%08x", dirofs);

    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    if (!read_exact(strm, dh, sizeof dh))
        return fail("orba_open_archive: cannot read directory header");
    orba_scramble(dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    const orba_dir_header dirHeader = orba_decode_dir_header(dh);
    const uint32_t packedCrc = dirHeader.packedCrc, unpackedCrc = dirHeader.unpackedCrc;
    const uint32_t P = dirHeader.packedSize, U = dirHeader.unpackedSize;
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: pkdirsize=0x%08x", P);
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: upkdirsize=0x%08x", U);
    if (P - 1u > ORBA_MAX_DIR_SIZE - 1u || U - ORBA_MIN_DIR_SIZE > ORBA_MAX_DIR_SIZE - ORBA_MIN_DIR_SIZE ||
        P > uint32_t(ORBA_MAX_STREAM_POS) - dirofs)
        return fail("orba_open_archive: invalid directory size");

    int32_t auth = ORBA_AUTH_UNSIGNED;
    if (!(hdrFlags & ORBA_HDR_FLAG_UNSIGNED)) {
        if (flags & ORBA_OPEN_NO_SIGNATURE_CHECK) {
            auth = ORBA_AUTH_UNVERIFIED;
        } else {
            orba_signed_range range{strm, range_seek, range_read,
                                    int64_t(dirofs) + ORBA_DIR_HEADER_SIZE + P};
            ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: file size: %d", int32_t(range.end));
            ORBA_LOG(ORBA_LOG_NOTE, "checking digital signature...");
            const orba_msg_reader reader = range.msg_reader();
            if (orba_verify_stream(edsign, pubkey, &reader) != 1)
                return fail("orba_open_archive: invalid digital signature");
            auth = ORBA_AUTH_VERIFIED;
        }
    }

    if (dirofs > uint32_t(ORBA_MAX_STREAM_POS) - ORBA_DIR_HEADER_SIZE ||
        strm->seek(strm, int32_t(dirofs + ORBA_DIR_HEADER_SIZE)) != 0)
        return fail("orba_open_archive: cannot seek to directory data");

    res.dir = static_cast<uint8_t *>(xalloc(mm, U + 4));
    if (!res.dir) return fail("orba_open_archive: cannot allocate memory for unpacked directory");
    std::memset(res.dir + U, 0, 4);  // terminates a name that runs to the very end
    res.packedDir = static_cast<uint8_t *>(xalloc(mm, P));
    if (!res.packedDir) return fail("orba_open_archive: cannot allocate memory for packed directory");
    if (!read_exact(strm, res.packedDir, P)) return fail("orba_open_archive: cannot read directory data");
    orba_scramble(dataKey, ORBA_NONCE_DIR, res.packedDir, P);

    const uint32_t realPackedCrc = orba_crc32(res.packedDir, P);
    if (realPackedCrc != packedCrc) {
        ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: pkcrc: file=0x%08x; real=0x%08x", packedCrc,
                 realPackedCrc);
        return fail("orba_open_archive: corrupted packed directory data");
    }
    if (orba::lz_unpack(res.packedDir, int32_t(P), res.dir, int32_t(U)) != 1)
        return fail("orba_open_archive: cannot decompress directory");
    xrelease(mm, res.packedDir);
    const uint32_t realUnpackedCrc = orba_crc32(res.dir, U);
    if (realUnpackedCrc != unpackedCrc) {
        ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: upkcrc: file=0x%08x; real=0x%08x",
                 unpackedCrc, realUnpackedCrc);
        return fail("orba_open_archive: corrupted unpacked directory data");
    }

    res.wad = static_cast<orba_archive *>(xcalloc(mm, sizeof(orba_archive)));
    if (!res.wad) return fail("orba_open_archive: cannot allocate memory for orba handle");
    orba_archive *wad = res.wad;
    wad->strm = strm;
    wad->mm = mm;
    wad->openFlags = flags;
    wad->hdrFlags = hdrFlags;
    wad->auth = auth;
    if (auth != ORBA_AUTH_UNSIGNED) std::memcpy(wad->pubkey, pubkey, sizeof pubkey);
    std::memcpy(wad->author, author, sizeof author);
    std::memcpy(wad->title, title, sizeof title);
    wad->dir = res.dir;
    wad->dirSize = U;
    wad->dirofs = dirofs;
    wad->dataKey = dataKey;
    for (orba_uint &b : wad->buckets) b = ORBA_NOFIDX;
    wad->chunkCount = orba_load_le32(res.dir + ORBA_DIR_CHUNK_COUNT_OFS);
    wad->fileCount = orba_load_le32(res.dir + ORBA_DIR_FILE_COUNT_OFS);

    if (parse_dir_tables(wad) != 0) return fail("orba_open_archive: cannot parse directory");
    if (!take_comment(res, wad, headerKey, commentSize, packedCommentSize, commentCrc))
        return fail("orba_open_archive: cannot parse directory");
    if (parse_dir_files(wad, recordOfs) != 0) {
        xrelease(mm, wad->comment);
        return fail("orba_open_archive: cannot parse directory");
    }

    wad->useCounter = 1;
    for (orba_slot &s : wad->slots) s = {ORBA_NOFIDX, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    wad->fetchMemo = {ORBA_NOFIDX, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    wad->globBuffers = 4;
    res.dir = nullptr;
    res.wad = nullptr;
    return wad;
}
