// SPDX-License-Identifier: BSD-2-Clause
// The block index at the archive's end: found by its magic, checked field by
// field, its table against the signed hash, its signature under the
// archive's key, and kept as the checked reads' table of block hashes.
#include <cstring>

#include "block_index.h"
#include "vfs_internal.h"

namespace {

// The sum is taken in 64 bits, so it cannot wrap, and the bound is tested before pos is narrowed
// to int32_t for the seek.
bool read_at(orba_iostream *strm, uint64_t pos, void *buf, uint32_t len) {
    return pos + len <= uint64_t(ORBA_MAX_STREAM_POS) && strm->seek(strm, int32_t(pos)) == 0 &&
           strm->read(strm, buf, int32_t(len)) == 0;
}

}  // namespace

// A null return with *out null means no index, and with *out set a checked one that the caller
// owns; any other return is the failure text.
const char *orba::read_block_index(orba_iostream *strm, orba_memman *mm, uint32_t end,
                                   const uint8_t head[ORBA_SIGNED_START], const uint8_t *pubkey,
                                   orba_block_tags **out) {
    *out = nullptr;
    uint8_t header[ORBA_INDEX_HEADER_SIZE];
    // No magic right after the directory: no index.
    if (!read_at(strm, end, header, 8) || std::memcmp(header, ORBA_INDEX_MAGIC, 8) != 0)
        return nullptr;
    ORBA_LOG(ORBA_LOG_NOTE, "checking block index...");
    // The stream already stands after the 8 magic bytes, so this and the later reads run on in
    // order without a seek.
    if (strm->read(strm, header + 8, int32_t(sizeof header - 8)) != 0)
        return ORBA_INDEX_TRUNCATED_TEXT;
    const orba_index_header h = orba_decode_index_header(header);
    if (h.version != ORBA_INDEX_VERSION || h.blockSize != ORBA_INDEX_BLOCK_SIZE ||
        (h.flags & ~ORBA_INDEX_FLAG_SIGNED) != 0)
        return ORBA_INDEX_DAMAGED_TEXT;
    if (h.length != end) return ORBA_INDEX_LENGTH_TEXT;
    // The count must match the one computed from end before it sizes the allocation and the table
    // read.
    if (h.count != orba_index_block_count(end)) return ORBA_INDEX_DAMAGED_TEXT;
    // The negations reduce both sides to bool, so this catches a key without the signed flag and
    // the flag without a key.
    if (!(h.flags & ORBA_INDEX_FLAG_SIGNED) != !pubkey)
        return pubkey ? ORBA_INDEX_UNSIGNED_TEXT : ORBA_INDEX_CLAIMS_TEXT;

    const uint32_t tableLen = h.count * ORBA_INDEX_HASH_SIZE;
    // One block holds the struct and, right behind it, the hashes, so a single xfree releases
    // both.
    auto *t = static_cast<orba_block_tags *>(xalloc(mm, uint32_t(sizeof(orba_block_tags)) + tableLen));
    if (!t) return ORBA_INDEX_NOMEM_TEXT;
    t->key = {};
    t->end = end;
    t->count = h.count;
    t->tag = nullptr;
    t->hash = reinterpret_cast<uint8_t *>(t + 1);
    uint8_t sig[ORBA_SIGNATURE_SIZE], trailer[ORBA_INDEX_TRAILER_SIZE];
    const char *msg = nullptr;
    // Filled by the comma expression below, just before its memcmp, once the reads and the trailer
    // check have passed.
    uint8_t tableHash[ORBA_INDEX_HASH_SIZE];
    if (strm->read(strm, t->hash, int32_t(tableLen)) != 0 ||
        strm->read(strm, sig, int32_t(sizeof sig)) != 0 ||
        strm->read(strm, trailer, int32_t(sizeof trailer)) != 0) {
        msg = ORBA_INDEX_TRUNCATED_TEXT;
    } else if (!orba_index_trailer_ok(trailer, orba_index_size(h.count))) {
        msg = ORBA_INDEX_DAMAGED_TEXT;
    } else if (orba_index_hash(t->hash, tableLen, tableHash),
               std::memcmp(tableHash, h.tableHash, sizeof tableHash) != 0) {
        msg = ORBA_INDEX_DAMAGED_TEXT;
    } else if (pubkey) {
        uint8_t message[ORBA_INDEX_MESSAGE_SIZE];
        // The table hash in the header has just been matched against the table, so the header
        // stands for the table here.
        orba_index_message(head, header, message);
        if (orba_index_verify(sig, pubkey, message) != 1) msg = ORBA_INDEX_SIGNATURE_TEXT;
    } else {
        // Without a key the signature field must be all zero.
        for (uint8_t b : sig)
            if (b) msg = ORBA_INDEX_DAMAGED_TEXT;
    }
    // Failures after the allocation meet here, so t is freed once and *out stays null.
    if (msg) {
        xfree(mm, t);
        return msg;
    }
    *out = t;
    return nullptr;
}
