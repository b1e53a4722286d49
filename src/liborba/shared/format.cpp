// SPDX-License-Identifier: BSD-2-Clause
// The main header and directory header images, the key chain and the reader
// of the signed byte range.
#include "format.h"

#include <cstring>

#include "crc32.h"
#include "mixhash.h"

// Converts the main and directory headers between structs and fixed-offset little-endian images,
// derives the chained keys and serves the signed range to Ed25519 through callbacks. Encoding and
// decoding check nothing: the CRC is stored as given, so a caller computes it over an encoded
// image and compares or stores it itself. The range callbacks share one orba_signed_range, whose
// stream position and read-ahead buffer carry over from call to call.
void orba_encode_main_header(const orba_main_header &h, uint8_t out[ORBA_MAIN_HEADER_SIZE]) {
    orba_store_le32(out + 0, h.crc);
    orba_store_le16(out + 4, h.version);
    orba_store_le16(out + 6, h.flags);
    orba_store_le32(out + 8, h.dirofs);
    orba_store_le16(out + 12, h.csize);
    orba_store_le16(out + 14, h.pcsize);
    orba_store_le32(out + 16, h.ccrc);
}

orba_main_header orba_decode_main_header(const uint8_t in[ORBA_MAIN_HEADER_SIZE]) {
    return {orba_load_le32(in + 0),  orba_load_le16(in + 4),  orba_load_le16(in + 6),
            orba_load_le32(in + 8),  orba_load_le16(in + 12), orba_load_le16(in + 14),
            orba_load_le32(in + 16)};
}

uint32_t orba_main_header_crc(const uint8_t image[ORBA_MAIN_HEADER_SIZE]) {
    return orba_crc32(image + 4, ORBA_MAIN_HEADER_SIZE - 4);
}

void orba_encode_dir_header(const orba_dir_header &h, uint8_t out[ORBA_DIR_HEADER_SIZE]) {
    orba_store_le32(out + 0, h.packedCrc);
    orba_store_le32(out + 4, h.unpackedCrc);
    orba_store_le32(out + 8, h.packedSize);
    orba_store_le32(out + 12, h.unpackedSize);
}

orba_dir_header orba_decode_dir_header(const uint8_t in[ORBA_DIR_HEADER_SIZE]) {
    return {orba_load_le32(in), orba_load_le32(in + 4), orba_load_le32(in + 8),
            orba_load_le32(in + 12)};
}

namespace {

// Continues a key over the author and then the title bytes.
uint32_t chain_texts(uint32_t key, const char *author, const char *title) {
    // Both texts must be NUL-terminated; the terminator itself is not hashed.
    key = orba_mix_hash(key, author, uint32_t(std::strlen(author)));
    return orba_mix_hash(key, title, uint32_t(std::strlen(title)));
}

}  // namespace

uint32_t orba_pubkey_key(const uint8_t sig[ORBA_SIGNATURE_SIZE], const char *author,
                         const char *title) {
    return chain_texts(orba_mix_hash(ORBA_SEED_PUBKEY, sig, ORBA_SIGNATURE_SIZE), author, title);
}

uint32_t orba_header_key(const uint8_t pubkey[ORBA_PUBKEY_SIZE], const char *author,
                         const char *title) {
    return chain_texts(orba_mix_hash(ORBA_SEED_HEADER, pubkey, ORBA_PUBKEY_SIZE), author, title);
}

uint32_t orba_data_key(uint32_t headerKey, const uint8_t *commentBlock, uint32_t n) {
    return orba_mix_hash(headerKey, n ? commentBlock : nullptr, n);
}

namespace {

int32_t signed_size(void *udata) {
    auto *r = static_cast<orba_signed_range *>(udata);
    // The bounds make the cast below lossless; an end of exactly 100 gives an empty message of
    // size 0.
    if (r->end > ORBA_MAX_STREAM_POS || r->end < ORBA_SIGNED_START) return -1;
    return int32_t(r->end - ORBA_SIGNED_START);
}

// count bytes of the stream at pos into dst.
bool stream_read_at(orba_signed_range *r, int64_t pos, void *dst, int32_t count) {
    if (pos != r->next) {
        // Forgotten before the seek, so that after a failure the next read seeks again: pos is at
        // least 100 and never equals -1.
        r->next = -1;
        if (!r->seek(r->strm, int32_t(pos))) return false;
    }
    if (!r->read(r->strm, dst, count)) {
        r->next = -1;
        return false;
    }
    r->next = pos + count;
    return true;
}

int32_t signed_read(void *udata, int32_t offset, void *buf, int32_t count) {
    auto *r = static_cast<orba_signed_range *>(udata);
    if (offset < 0 || count < 0) return -1;
    const int64_t pos = int64_t(ORBA_SIGNED_START) + offset;
    // The 64-bit sum cannot overflow. With end 1100, offset 990 and count 20 reach 1110 and are
    // refused; an empty read at the end itself fails too.
    if (pos >= r->end || pos + count > r->end) return -1;
    if (count == 0) return 0;
    if (count >= int32_t(sizeof r->buf)) return stream_read_at(r, pos, buf, count) ? 0 : -1;
    // A fresh or emptied buffer has bufLen 0, so it always misses here.
    if (pos < r->bufPos || pos + count > r->bufPos + r->bufLen) {
        const int64_t ahead = r->end - pos;
        const int32_t len = ahead < int64_t(sizeof r->buf) ? int32_t(ahead) : int32_t(sizeof r->buf);
        // Emptied first, because a failed read may have overwritten part of buf.
        r->bufLen = 0;
        if (!stream_read_at(r, pos, r->buf, len)) return -1;
        r->bufPos = pos;
        r->bufLen = len;
    }
    std::memcpy(buf, r->buf + (pos - r->bufPos), size_t(count));
    return 0;
}

}  // namespace

// The result points to this object, which must outlive it and stay in place.
orba_msg_reader orba_signed_range::msg_reader() { return {signed_size, signed_read, this}; }
