// Opening an archive: the head and its texts, the key chain, the main
// header, the comment block, the directory header, the signature, and the
// directory, which is unpacked into one block and parsed in place.
#include <cstring>

#include "crc32.h"
#include "lz_unpack.h"
#include "mixhash.h"
#include "sign.h"
#include "text.h"
#include "vfs_internal.h"

namespace {

constexpr int32_t kMaxStreamPos = 0x7FFFFFFF;

uint32_t get16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t *p) { return get16(p) | get16(p + 2) << 16; }

bool read_exact(orba_iostream *strm, void *buf, uint32_t len) {
    return strm->read(strm, buf, int32_t(len)) == 0;
}

bool all_zero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// The signed message (archive bytes 100 .. end) as the verifier reads it:
// strictly within the archive, seeking only when a read does not continue
// the previous one. The verifier asks for 128 bytes at a time; the stream
// is read ahead in larger pieces (never past the end), which keeps the
// per-call cost of the caller's stream off the hashing pass. The buffer
// lives on the stack: the open allocates nothing for it.
struct SignedRange {
    SignedRange(orba_iostream *s, int64_t archiveSize) : strm(s), end(archiveSize) {}
    orba_iostream *strm;
    int64_t end;        // archive size
    int64_t next = -1;  // stream position after the previous read, -1 unknown
    int64_t bufPos = 0; // archive position of buf[0]
    int32_t bufLen = 0; // bytes held
    uint8_t buf[16384];
};

int32_t signed_size(void *udata) {
    auto *r = static_cast<SignedRange *>(udata);
    if (r->end > kMaxStreamPos || r->end < ORBA_SIGNED_START) return -1;
    return int32_t(r->end - ORBA_SIGNED_START);
}

// count bytes of the stream at pos into dst.
bool stream_read_at(SignedRange *r, int64_t pos, void *dst, int32_t count) {
    if (pos != r->next) {
        r->next = -1;
        if (r->strm->seek(r->strm, int32_t(pos)) != 0) return false;
    }
    if (r->strm->read(r->strm, dst, count) != 0) {
        r->next = -1;
        return false;
    }
    r->next = pos + count;
    return true;
}

int32_t signed_read(void *udata, int32_t offset, void *buf, int32_t count) {
    auto *r = static_cast<SignedRange *>(udata);
    if (offset < 0 || count < 0) return -1;
    const int64_t pos = int64_t(ORBA_SIGNED_START) + offset;
    if (pos >= r->end || pos + count > r->end) return -1;
    if (count == 0) return 0;
    if (count >= int32_t(sizeof r->buf)) return stream_read_at(r, pos, buf, count) ? 0 : -1;
    if (pos < r->bufPos || pos + count > r->bufPos + r->bufLen) {
        const int64_t ahead = r->end - pos;
        const int32_t len = ahead < int64_t(sizeof r->buf) ? int32_t(ahead) : int32_t(sizeof r->buf);
        r->bufLen = 0;
        if (!stream_read_at(r, pos, r->buf, len)) return -1;
        r->bufPos = pos;
        r->bufLen = len;
    }
    std::memcpy(buf, r->buf + (pos - r->bufPos), size_t(count));
    return 0;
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

uint32_t hash_texts(uint32_t key, const char *author, const char *title) {
    key = orba_mix_hash(key, author, uint32_t(std::strlen(author)));
    return orba_mix_hash(key, title, uint32_t(std::strlen(title)));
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
    if (std::memcmp(magic, "ORBA", 4) != 0) return fail("orba_open_archive: invalid signature");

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
    if (pad[0] != 0x0D || pad[1] != 0x0A) return fail("orba_open_archive: invalid author padding");
    char author[128], title[128];
    if (const char *msg = read_header_text(
            strm, authorLen, author, "orba_open_archive: cannot read author",
            "orba_open_archive: invalid author string length",
            "orba_open_archive: invalid author string contents, discarded"))
        return fail(msg);

    if (!read_exact(strm, pad, 2)) return fail("orba_open_archive: cannot read title padding");
    if (pad[0] != 0x0D || pad[1] != 0x0A) return fail("orba_open_archive: invalid title padding");
    if (const char *msg = read_header_text(
            strm, titleLen, title, "orba_open_archive: cannot read title",
            "orba_open_archive: invalid title string length",
            "orba_open_archive: invalid title string contents, discarded"))
        return fail(msg);

    if (!read_exact(strm, pad, 4)) return fail("orba_open_archive: cannot read title padding");
    if (pad[0] != 0x0D || pad[1] != 0x0A || pad[2] != 0x1B || pad[3] != 0x00)
        return fail("orba_open_archive: invalid final padding");

    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    if (!read_exact(strm, hdr, sizeof hdr)) return fail("orba_open_archive: cannot read main header");

    // Key chain: signature field and texts give the public-key key; the
    // plain public key and the texts give the header key.
    const uint32_t pubkeyKey =
        hash_texts(orba_mix_hash(ORBA_SEED_PUBKEY, edsign, sizeof edsign), author, title);
    orba_scramble(pubkeyKey, ORBA_NONCE_PUBKEY, pubkey, sizeof pubkey);
    const uint32_t headerKey =
        hash_texts(orba_mix_hash(ORBA_SEED_HEADER, pubkey, sizeof pubkey), author, title);
    orba_scramble(headerKey, ORBA_NONCE_HEADER, hdr, sizeof hdr);

    const uint32_t hdrCrc = get32(hdr), version = get16(hdr + 4), hdrFlags = get16(hdr + 6);
    const uint32_t dirofs = get32(hdr + 8), commentSize = get16(hdr + 12);
    const uint32_t packedCommentSize = get16(hdr + 14), commentCrc = get32(hdr + 16);
    if (version != 0) return fail("orba_open_archive: invalid version");
    if (hdrFlags > 7) return fail("orba_open_archive: invalid flags");
    if (commentSize == 0 && commentCrc != 0) return fail("orba_open_archive: corrupted header data");
    if (orba_crc32(hdr + 4, 16) != hdrCrc) return fail("orba_open_archive: corrupted header data");
    if (packedCommentSize + 120 >= dirofs) return fail("orba_open_archive: invalid directory offset");

    uint32_t recordOfs = 130u + authorLen + titleLen;
    uint32_t dataKey;
    if (commentSize > 0) {
        const uint32_t blockLen = packedCommentSize ? packedCommentSize : commentSize;
        res.commentBlock = static_cast<uint8_t *>(
            xcalloc(mm, packedCommentSize ? packedCommentSize : commentSize + 1));
        if (!res.commentBlock) return fail("orba_open_archive: cannot allocate buffer for comment");
        if (!read_exact(strm, res.commentBlock, blockLen))
            return fail("orba_open_archive: cannot read comment data");
        recordOfs += blockLen;
        dataKey = orba_mix_hash(headerKey, res.commentBlock, blockLen);
    } else if (packedCommentSize != 0) {
        return fail("orba_open_archive: invalid comment size");
    } else {
        dataKey = orba_mix_hash(headerKey, nullptr, 0);
    }

    // The stream takes positions up to 2^31 - 1 only.
    if (dirofs > uint32_t(kMaxStreamPos) || strm->seek(strm, int32_t(dirofs)) != 0)
        return fail("orba_open_archive: cannot seek to directory");
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: dirofs=0x%08x", dirofs);

    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    if (!read_exact(strm, dh, sizeof dh))
        return fail("orba_open_archive: cannot read directory header");
    orba_scramble(dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    const uint32_t packedCrc = get32(dh), unpackedCrc = get32(dh + 4);
    const uint32_t P = get32(dh + 8), U = get32(dh + 12);
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: pkdirsize=0x%08x", P);
    ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: upkdirsize=0x%08x", U);
    if (P - 1u > 0x3FFFFFFu || U - 45u > 0x3FFFFD3u || P > 0x7FFFFFFFu - dirofs)
        return fail("orba_open_archive: invalid directory size");

    int32_t auth = ORBA_AUTH_UNSIGNED;
    if (!(hdrFlags & ORBA_HDR_FLAG_UNSIGNED)) {
        if (flags & ORBA_OPEN_NO_SIGNATURE_CHECK) {
            auth = ORBA_AUTH_UNVERIFIED;
        } else {
            SignedRange range{strm, int64_t(dirofs) + ORBA_DIR_HEADER_SIZE + P};
            ORBA_LOG(ORBA_LOG_DEBUG, "orba_open_archive: file size: %d", int32_t(range.end));
            ORBA_LOG(ORBA_LOG_NOTE, "checking digital signature...");
            const orba_msg_reader reader{signed_size, signed_read, &range};
            if (orba_verify_stream(edsign, pubkey, &reader) != 1)
                return fail("orba_open_archive: invalid digital signature");
            auth = ORBA_AUTH_VERIFIED;
        }
    }

    if (dirofs > uint32_t(kMaxStreamPos) - ORBA_DIR_HEADER_SIZE ||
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
    wad->chunkCount = get32(res.dir);
    wad->fileCount = get32(res.dir + 4);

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
