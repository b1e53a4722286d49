// Lays out an archive from its parts: head, key chain, comment, chunk
// records, directory header and directory, then the signature or filler.
#include <cstring>

#include "crc32.h"
#include "fuzz_support.h"
#include "lz_pack.h"
#include "mixhash.h"
#include "orba_consts.h"
#include "sign.h"

namespace orbafuzz {

namespace {

// Chains three hashes, each result seeding the next, so the key depends on the seed, the leading
// bytes, the author and the title, in that order.
uint32_t text_key(uint32_t seed, const uint8_t *first, uint32_t first_len, const Frame &f) {
    uint32_t k = orba_mix_hash(seed, first, first_len);
    k = orba_mix_hash(k, f.author.data(), uint32_t(f.author.size()));
    return orba_mix_hash(k, f.title.data(), uint32_t(f.title.size()));
}

// A real pointer for empty buffers too.
uint8_t *ptr(Bytes &b) {
    static uint8_t none;
    return b.empty() ? &none : b.data();
}

struct MsgFromBytes {
    const Bytes *bytes;
};
// The signed message leaves out the first ORBA_SIGNED_START bytes, so the buffer must be at least
// that long.
int32_t msg_size(void *u) {
    return int32_t(static_cast<MsgFromBytes *>(u)->bytes->size() - ORBA_SIGNED_START);
}
// The offset counts from the start of the signed part, not of the archive. A range that leaves the
// buffer gives -1 and copies nothing.
int32_t msg_read(void *u, int32_t offset, void *buf, int32_t count) {
    const Bytes &b = *static_cast<MsgFromBytes *>(u)->bytes;
    size_t at = ORBA_SIGNED_START + size_t(offset);
    if (offset < 0 || count < 0 || at + size_t(count) > b.size()) return -1;
    std::memcpy(buf, b.data() + at, size_t(count));
    return 0;
}

}  // namespace

// Must agree with what frame_archive puts before the first record: 110 is 4 magic bytes, 64 of
// signature, 32 of public key, 2 length bytes and 8 separator bytes.
uint32_t chunk_area_start(const Frame &f) {
    return uint32_t(110 + f.author.size() + f.title.size() + ORBA_MAIN_HEADER_SIZE +
                    f.comment_block.size());
}

// Keys depend on earlier parts, which fixes the order: the public key and texts give hkey, hkey
// and the comment give dkey, and the signature gives the key that hides the public key.
Bytes frame_archive(const Frame &f) {
    uint8_t pub[32];
    if (f.privkey) {
        orba_public_key_from_private(f.privkey, pub);
    } else {
        // An unsigned archive still needs 32 key bytes, since hkey is derived from them; a fixed
        // pattern keeps the output repeatable.
        for (int i = 0; i < 32; i++) pub[i] = uint8_t(0x51 + 7 * i);
    }

    Bytes out(ORBA_SIGNED_START, 0);
    std::memcpy(out.data(), "ORBA", 4);
    out.push_back(uint8_t(f.author.size()));
    out.push_back(uint8_t(f.title.size()));
    out.insert(out.end(), {0x0D, 0x0A});
    out.insert(out.end(), f.author.begin(), f.author.end());
    out.insert(out.end(), {0x0D, 0x0A});
    out.insert(out.end(), f.title.begin(), f.title.end());
    out.insert(out.end(), {0x0D, 0x0A, 0x1B, 0x00});
    size_t header_at = out.size();
    out.resize(out.size() + ORBA_MAIN_HEADER_SIZE);

    uint32_t hkey = text_key(ORBA_SEED_HEADER, pub, 32, f);
    Bytes comment = f.comment_block;
    orba_scramble(hkey, ORBA_NONCE_COMMENT, ptr(comment), uint32_t(comment.size()));
    // Hashes the comment in its scrambled form, so this has to follow the scrambling.
    uint32_t dkey = orba_mix_hash(hkey, ptr(comment), uint32_t(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());

    for (const ChunkRecord &r : f.records) {
        Bytes rec = r.plain;
        // The nonce follows the record's own index, not its position in f.records.
        orba_scramble(dkey, ORBA_NONCE_CHUNK_BASE + r.index, ptr(rec), uint32_t(rec.size()));
        out.insert(out.end(), rec.begin(), rec.end());
    }
    uint32_t dirofs = uint32_t(out.size());

    Bytes dir = f.unpacked_dir;
    Bytes packed = f.packed_dir;
    // A packed directory from the caller is used as given, even if it does not match the unpacked
    // one.
    if (packed.empty()) {
        const int32_t n = int32_t(dir.size());
        packed.resize(size_t(n) * 2 + 64);
        int32_t p = lz_pack_literals(ptr(dir), n, packed.data(), int32_t(packed.size()));
        packed.resize(p > 0 ? size_t(p) : 0);
    }
    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    put_le32(dh, orba_crc32(ptr(packed), uint32_t(packed.size())));
    put_le32(dh + 4, orba_crc32(ptr(dir), uint32_t(dir.size())));
    put_le32(dh + 8, uint32_t(packed.size()));
    put_le32(dh + 12, uint32_t(f.unpacked_dir.size()));
    orba_scramble(dkey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    out.insert(out.end(), dh, dh + sizeof dh);
    orba_scramble(dkey, ORBA_NONCE_DIR, ptr(packed), uint32_t(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());

    // Taken only after the last insert, which could have moved the buffer; dirofs is known by now
    // too.
    uint8_t *mh = out.data() + header_at;
    put_le16(mh + 4, 0);
    put_le16(mh + 6, f.flags | (f.privkey ? 0u : ORBA_HDR_FLAG_UNSIGNED));
    put_le32(mh + 8, dirofs);
    put_le16(mh + 12, f.comment_size);
    put_le16(mh + 14, f.packed_comment_size);
    put_le32(mh + 16, f.comment_crc);
    // Covers the 16 bytes after the CRC field, so it comes after the other fields and before
    // scrambling.
    put_le32(mh, orba_crc32(mh + 4, 16));
    orba_scramble(hkey, ORBA_NONCE_HEADER, mh, ORBA_MAIN_HEADER_SIZE);

    uint8_t *sig = out.data() + 4;
    if (f.privkey) {
        MsgFromBytes m{&out};
        orba_msg_reader reader{msg_size, msg_read, &m};
        uint8_t s[64];
        // The signature covers the scrambled header, so nothing in the signed part may change
        // afterwards.
        if (orba_sign_stream(f.privkey, pub, &reader, s) != 0) fail("signing a framed archive");
        std::memcpy(sig, s, 64);
    } else {
        std::memset(sig, 0, 64);
        orba_scramble(0x2545F491u, ORBA_NONCE_SIGNATURE, sig, 64);
    }
    // Uses the final signature or filler bytes, hence the last step.
    uint32_t pkkey = text_key(ORBA_SEED_PUBKEY, sig, 64, f);
    std::memcpy(out.data() + 68, pub, 32);
    orba_scramble(pkkey, ORBA_NONCE_PUBKEY, out.data() + 68, 32);
    return out;
}

}  // namespace orbafuzz
