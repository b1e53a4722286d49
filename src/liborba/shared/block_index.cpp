// SPDX-License-Identifier: BSD-2-Clause
// The block index's header, trailer, hashes and signed message.
#include "block_index.h"

#include <cstring>

#include "format.h"
#include "sha512.h"
#include "sign.h"

// Encodes, hashes and signs the records around a table of block hashes. Sealing hashes the table
// into the header, encodes header and trailer, and, given a private key, signs a message built
// from a label, the archive's head bytes and the encoded header. The signature therefore covers
// the table only through the hash in the header. Signing and verifying both hand that message to
// the shared stream signer through a small in-memory reader.
void orba_encode_index_header(const orba_index_header &h, uint8_t out[ORBA_INDEX_HEADER_SIZE]) {
    std::memcpy(out, ORBA_INDEX_MAGIC, 8);
    orba_store_le32(out + 8, h.version);
    orba_store_le32(out + 12, h.flags);
    orba_store_le32(out + 16, h.blockSize);
    orba_store_le32(out + 20, h.count);
    orba_store_le64(out + 24, h.length);
    std::memcpy(out + 32, h.tableHash, ORBA_INDEX_HASH_SIZE);
}

// The first 8 bytes are skipped, so the result does not tell whether the magic matched; the fields
// come back as stored, with no range checks.
orba_index_header orba_decode_index_header(const uint8_t in[ORBA_INDEX_HEADER_SIZE]) {
    orba_index_header h{};
    h.version = orba_load_le32(in + 8);
    h.flags = orba_load_le32(in + 12);
    h.blockSize = orba_load_le32(in + 16);
    h.count = orba_load_le32(in + 20);
    h.length = orba_load_le64(in + 24);
    std::memcpy(h.tableHash, in + 32, ORBA_INDEX_HASH_SIZE);
    return h;
}

void orba_encode_index_trailer(uint64_t indexSize, uint8_t out[ORBA_INDEX_TRAILER_SIZE]) {
    std::memcpy(out, ORBA_INDEX_MAGIC, 8);
    orba_store_le64(out + 8, indexSize);
}

bool orba_index_trailer_ok(const uint8_t in[ORBA_INDEX_TRAILER_SIZE], uint64_t indexSize) {
    return std::memcmp(in, ORBA_INDEX_MAGIC, 8) == 0 && orba_load_le64(in + 8) == indexSize;
}

// The stored hash is the leading part of the SHA-512 digest.
void orba_index_hash(const void *data, size_t len, uint8_t out[ORBA_INDEX_HASH_SIZE]) {
    uint8_t full[ORBA_SHA512_DIGEST];
    orba_sha512(data, len, full);
    std::memcpy(out, full, ORBA_INDEX_HASH_SIZE);
}

void orba_index_message(const uint8_t head[ORBA_SIGNED_START],
                        const uint8_t header[ORBA_INDEX_HEADER_SIZE],
                        uint8_t msg[ORBA_INDEX_MESSAGE_SIZE]) {
    std::memcpy(msg, ORBA_INDEX_LABEL, ORBA_INDEX_LABEL_SIZE);
    std::memcpy(msg + ORBA_INDEX_LABEL_SIZE, head, ORBA_SIGNED_START);
    std::memcpy(msg + ORBA_INDEX_LABEL_SIZE + ORBA_SIGNED_START, header, ORBA_INDEX_HEADER_SIZE);
}

namespace {

int32_t message_size(void *) { return int32_t(ORBA_INDEX_MESSAGE_SIZE); }

int32_t message_read(void *u, int32_t offset, void *buf, int32_t count) {
    // Both values are non-negative by the time they are added, so the unsigned sum is at most
    // 4294967294 and cannot wrap past the size test.
    if (offset < 0 || count < 0 || uint32_t(offset) + uint32_t(count) > ORBA_INDEX_MESSAGE_SIZE)
        return -1;
    std::memcpy(buf, static_cast<const uint8_t *>(u) + offset, size_t(count));
    return 0;
}

// The reader borrows msg, which must outlive it. The const_cast only fits the untyped user
// pointer; message_read never writes through it.
orba_msg_reader message_reader(const uint8_t *msg) {
    return {message_size, message_read, const_cast<uint8_t *>(msg)};
}

}  // namespace

int32_t orba_index_sign(const uint8_t priv[32], const uint8_t pub[32],
                        const uint8_t msg[ORBA_INDEX_MESSAGE_SIZE], uint8_t sig[64]) {
    const orba_msg_reader r = message_reader(msg);
    return orba_sign_stream(priv, pub, &r, sig);
}

int32_t orba_index_verify(const uint8_t sig[64], const uint8_t pub[32],
                          const uint8_t msg[ORBA_INDEX_MESSAGE_SIZE]) {
    const orba_msg_reader r = message_reader(msg);
    return orba_verify_stream(sig, pub, &r);
}

int32_t orba_index_seal(const uint8_t head[ORBA_SIGNED_START], uint32_t end, const uint8_t *table,
                        uint32_t count, const uint8_t *priv, uint8_t header[ORBA_INDEX_HEADER_SIZE],
                        uint8_t sig[64], uint8_t trailer[ORBA_INDEX_TRAILER_SIZE]) {
    orba_index_header h{};
    h.version = ORBA_INDEX_VERSION;
    h.flags = priv ? ORBA_INDEX_FLAG_SIGNED : 0;
    h.blockSize = ORBA_INDEX_BLOCK_SIZE;
    h.count = count;
    h.length = end;
    orba_index_hash(table, size_t(count) * ORBA_INDEX_HASH_SIZE, h.tableHash);
    orba_encode_index_header(h, header);
    orba_encode_index_trailer(orba_index_size(count), trailer);
    // An unsigned index leaves here with 64 zero bytes as its signature and still returns 0, with
    // header and trailer filled in.
    std::memset(sig, 0, 64);
    if (!priv) return 0;
    uint8_t pub[32], msg[ORBA_INDEX_MESSAGE_SIZE];
    orba_public_key_from_private(priv, pub);
    // Needs the finished header, table hash included, since its encoded bytes are copied into the
    // message.
    orba_index_message(head, header, msg);
    return orba_index_sign(priv, pub, msg, sig) == 0 ? 0 : -1;
}
