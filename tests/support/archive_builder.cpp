// SPDX-License-Identifier: BSD-2-Clause
#include "archive_builder.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "crc32.h"
#include "lz_pack.h"
#include "lz_unpack.h"
#include "mixhash.h"
#include "format.h"
#include "sign.h"

namespace orbatest {

// Lays out archive bytes from an editable plan and takes finished archives apart again, so tests
// can compare or damage single fields. make_archive turns members into a plan, and build writes
// that plan front to back, filling in the main header, signature and public key last because they
// depend on later bytes. The keys form a chain: public key and texts give the header key, and the
// header key with the scrambled comment block gives the data key for chunks and directory.
// parse_archive walks the same chain from the stored signature, and chunk_records and
// replace_directory reuse the offsets and data key it found.
void put16(Bytes &b, size_t at, uint32_t v) { orba_store_le16(b.data() + at, uint16_t(v)); }
// Overwrites four bytes in place without growing the buffer, so b must already hold at + 4 bytes.
void put32(Bytes &b, size_t at, uint32_t v) { orba_store_le32(b.data() + at, v); }
uint32_t get32(const Bytes &b, size_t at) { return orba_load_le32(b.data() + at); }

namespace {

// Grows the buffer first and then stores into the new tail; v is cut to its low 16 bits.
void append16(Bytes &b, uint32_t v) {
    b.resize(b.size() + 2);
    put16(b, b.size() - 2, v);
}
void append32(Bytes &b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}
void append(Bytes &b, const void *p, size_t n) {
    const auto *s = static_cast<const uint8_t *>(p);
    b.insert(b.end(), s, s + n);
}
void append(Bytes &b, const Bytes &s) { b.insert(b.end(), s.begin(), s.end()); }

uint32_t crc_of(const void *p, size_t n) { return orba_crc32(p, uint32_t(n)); }

// The signed message of an archive held in memory.
struct MemMessage {
    const Bytes *bytes;
    // Offset one past the last signed byte, counted from the start of the archive and not from the
    // start of the message.
    uint32_t end;
};
int32_t msg_size(void *u) {
    auto *m = static_cast<MemMessage *>(u);
    return int32_t(m->end - ORBA_SIGNED_START);
}
// Offsets count from ORBA_SIGNED_START. The sum is made in 64 bits so that a large offset plus
// count cannot wrap past the end check; a range that is negative or runs over the end gives -1 and
// copies nothing.
int32_t msg_read(void *u, int32_t offset, void *buf, int32_t count) {
    auto *m = static_cast<MemMessage *>(u);
    const int64_t pos = int64_t(ORBA_SIGNED_START) + offset;
    if (offset < 0 || count < 0 || pos + count > m->end) return -1;
    std::memcpy(buf, m->bytes->data() + pos, size_t(count));
    return 0;
}

// Name table: one NUL-terminated text per call, padded to 4 bytes.
uint32_t add_name(Bytes &names, const std::string &s) {
    // The offset is taken before the text goes in. With the NUL and padding, "abc" takes 4 bytes
    // and "abcd" takes 8, so each text starts on a multiple of 4 as long as the table did so
    // before.
    const uint32_t ofs = uint32_t(names.size());
    append(names, s.data(), s.size());
    names.push_back(0);
    while (names.size() % 4) names.push_back(0);
    return ofs;
}

}  // namespace

Bytes BuildChunk::plain() const {
    Bytes r;
    // The CRC covers the unpacked data even when a packed payload follows, so changing only the
    // payload leaves it as it was.
    append32(r, crc ? *crc : crc_of(data.data(), data.size()));
    append(r, payload.empty() ? data : payload);
    return r;
}

// Each word is the difference from the previous successor, not from the chunk's own index. An end
// of chain is stored as 0 and resets the base, so successors 1, 2, none, 4, none become 1, 1, 0,
// 4, 0. A backward step wraps modulo 2^32: 5, 2 becomes 5, 0xFFFFFFFD.
std::vector<uint32_t> Directory::encode_fat(const std::vector<uint32_t> &successors) {
    std::vector<uint32_t> out;
    uint32_t base = 0;
    for (uint32_t s : successors) {
        if (s == kNoSuccessor) {
            out.push_back(0);
            base = 0;
        } else {
            out.push_back(s - base);
            base = s;
        }
    }
    return out;
}

Bytes Directory::encode() const {
    // A raw directory wins over every other field, including the count overrides and the name
    // table.
    if (raw) return *raw;
    Bytes d;
    // The count overrides change only these two words; the tables below are still written in full
    // from the vectors.
    append32(d, chunk_count ? *chunk_count : uint32_t(chunks.size()));
    append32(d, file_count ? *file_count : uint32_t(files.size()));
    for (const DirChunk &c : chunks) {
        append32(d, c.ofs);
        append16(d, c.upksize);
        append16(d, c.pksize);
    }
    uint32_t prevName = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const DirFile &f = files[i];
        append32(d, f.firstChunk);
        append32(d, f.reserved4);
        append32(d, f.reserved8);
        append32(d, f.groupOfs);
        // Low half first, which makes the two words one little-endian 64-bit value, as
        // parse_archive loads it.
        append32(d, uint32_t(f.mtime));
        append32(d, uint32_t(f.mtime >> 32));
        append32(d, f.crc);
        append32(d, f.size);
        append32(d, f.chunkCount);
        // The first entry keeps its absolute offset and later ones hold the distance from the
        // entry before: offsets 4, 12, 20 are stored as 4, 8, 8. groupOfs above stays absolute in
        // either mode.
        append32(d, delta_names && i > 0 ? f.nameOfs - prevName : f.nameOfs);
        prevName = f.nameOfs;
    }
    if (has_fat)
        for (uint32_t v : fat_stored ? *fat_stored : encode_fat(fat)) append32(d, v);
    append(d, names);
    return d;
}

// An explicit key wins, then the one derived from the private key. With neither, the bytes 1, 2, 3
// and so on serve as a fixed key, so unsigned archives come out the same on each run.
Key32 ArchivePlan::plain_pubkey() const {
    if (pubkey) return *pubkey;
    Key32 k;
    if (privkey) {
        orba_public_key_from_private(privkey->data(), k.data());
    } else {
        for (size_t i = 0; i < k.size(); i++) k[i] = uint8_t(i + 1);
    }
    return k;
}

std::optional<Bytes> pack_bytes(const Bytes &in, size_t limit) {
    if (in.empty() || limit == 0) return std::nullopt;
    // Leaves room for a stream longer than its input: 100 bytes in get a buffer of 1174. The coder
    // is told the smaller of this size and limit.
    Bytes out(in.size() + in.size() / 2 + 1024);
    const int32_t n = orba::lz_pack(nullptr, in.data(), int32_t(in.size()), out.data(),
                              int32_t(std::min(limit, out.size())), 0);
    // A stream of exactly limit bytes is refused too, so a result is at least one byte shorter
    // than limit.
    if (n <= 0 || size_t(n) >= limit) return std::nullopt;
    out.resize(size_t(n));
    return out;
}

Bytes ArchivePlan::build(Layout *layoutOut) const {
    Layout L;
    const Key32 pub = plain_pubkey();
    // The key texts replace the real ones only in key derivation; the stored texts and their
    // lengths still come from author and title.
    const std::string &ka = key_author ? *key_author : author;
    const std::string &kt = key_title ? *key_title : title;

    // Head after the public key: lengths, paddings, texts.
    Bytes out(ORBA_SIGNED_START, 0);
    // A magic shorter than four bytes leaves zeros behind it, and a longer one is cut so that it
    // cannot run into the signature field.
    std::memcpy(out.data(), magic.data(), std::min<size_t>(magic.size(), 4));
    // The default length keeps only the low 8 bits, while the text itself is written whole: 300
    // characters would give a length byte of 44.
    out.push_back(author_len ? *author_len : uint8_t(author.size()));
    out.push_back(title_len ? *title_len : uint8_t(title.size()));
    append(out, author_pad.data(), 2);
    L.author = uint32_t(out.size());
    append(out, author.data(), author.size());
    append(out, title_pad.data(), 2);
    L.title = uint32_t(out.size());
    append(out, title.data(), title.size());
    append(out, final_pad.data(), 4);

    // Header key, from the plain public key and the texts.
    const uint32_t headerKey = orba_header_key(pub.data(), ka.c_str(), kt.c_str());

    // Comment block.
    Bytes block;
    bool packedComment = false;
    if (comment_block) {
        block = *comment_block;
        // A ready-made block is not inspected. It counts as packed only when the form says Packed;
        // Auto treats it as raw.
        packedComment = comment_form == CommentForm::Packed;
    } else if (!comment.empty()) {
        const Bytes text(comment.begin(), comment.end());
        std::optional<Bytes> packed;
        // Packed allows the stream to grow, Auto demands a gain. For a 10-byte text the limits are
        // 84 and 10, so Packed takes up to 83 bytes and Auto up to 9. If no stream fits, the text
        // is stored raw.
        if (comment_form != CommentForm::Raw)
            packed = pack_bytes(text, comment_form == CommentForm::Packed ? text.size() * 2 + 64
                                                                          : text.size());
        packedComment = packed.has_value();
        block = packed ? *packed : text;
    }
    // The default is the length of the plain comment, also when comment_block supplies the stored
    // bytes.
    const uint32_t commentLen = comment_size ? *comment_size : uint32_t(comment.size());
    // Zero is the mark for a raw comment; parse_archive then takes the block length from the
    // comment size.
    const uint32_t packedLen =
        packed_comment_size ? *packed_comment_size : packedComment ? uint32_t(block.size()) : 0;
    orba_scramble(headerKey, ORBA_NONCE_COMMENT, block.data(), uint32_t(block.size()));
    // Hashes the block as stored, after scrambling. Swapping this with the line above would give a
    // data key that parse_archive, which hashes the file bytes, could not reproduce.
    const uint32_t dataKey = orba_data_key(headerKey, block.data(), uint32_t(block.size()));

    // Main header goes here; filled in once dirofs is known.
    L.main_header = uint32_t(out.size());
    // Reserves the space now so that the offsets taken from here on are final.
    out.resize(out.size() + ORBA_MAIN_HEADER_SIZE);
    L.comment = uint32_t(out.size());
    L.comment_len = uint32_t(block.size());
    append(out, block);

    // Chunk records.
    L.chunk_area = uint32_t(out.size());
    for (const BuildChunk &c : records) {
        L.records.push_back(uint32_t(out.size()));
        Bytes rec = c.plain();
        // The nonce follows the chunk index and not the place in the file, so records laid down
        // out of order still descramble by index. The four CRC bytes are scrambled along with the
        // data.
        orba_scramble(dataKey, c.nonce ? *c.nonce : ORBA_NONCE_CHUNK_BASE + c.index, rec.data(),
                      uint32_t(rec.size()));
        append(out, rec);
    }
    append(out, chunk_area_tail);

    // Directory.
    const Bytes unpacked = dir.encode();
    Bytes packed;
    if (packed_dir) {
        packed = *packed_dir;
    } else {
        // The limit is larger than the buffer pack_bytes makes, so size never rules a stream out
        // here: for 1000 bytes the limit is 3024 and the buffer 2524. A failed pack leaves an
        // empty directory stream.
        auto p = pack_bytes(unpacked, unpacked.size() * 2 + 1024);
        packed = p ? *p : Bytes{};
    }
    L.dirofs = uint32_t(out.size());
    Bytes dh;
    // Both CRCs are over plain bytes, so they must be taken before packed is scrambled below.
    append32(dh, dir_packed_crc ? *dir_packed_crc : crc_of(packed.data(), packed.size()));
    append32(dh, dir_unpacked_crc ? *dir_unpacked_crc : crc_of(unpacked.data(), unpacked.size()));
    append32(dh, dir_packed_size ? *dir_packed_size : uint32_t(packed.size()));
    append32(dh, dir_unpacked_size ? *dir_unpacked_size : uint32_t(unpacked.size()));
    orba_scramble(dataKey, ORBA_NONCE_DIR_HEADER, dh.data(), uint32_t(dh.size()));
    append(out, dh);
    L.dir_data = uint32_t(out.size());
    L.dir_len = uint32_t(packed.size());
    orba_scramble(dataKey, ORBA_NONCE_DIR, packed.data(), uint32_t(packed.size()));
    append(out, packed);
    L.end = uint32_t(out.size());

    // Main header.
    uint8_t hdr[ORBA_MAIN_HEADER_SIZE];
    // An override replaces the whole word. The delta-name and FAT bits otherwise follow the
    // directory settings, since a parser needs them to find and decode the tables.
    const uint16_t fl = flags ? *flags
                              : uint16_t((is_signed() ? 0 : ORBA_HDR_FLAG_UNSIGNED) |
                                         (dir.delta_names ? ORBA_HDR_FLAG_DELTA_NAMES : 0) |
                                         (dir.has_fat ? ORBA_HDR_FLAG_FAT : 0));
    orba_main_header mh{0,
                        version,
                        fl,
                        dirofs ? *dirofs : L.dirofs,
                        uint16_t(commentLen),
                        uint16_t(packedLen),
                        comment_crc ? *comment_crc
                                    : (comment.empty() ? 0 : crc_of(comment.data(), comment.size()))};
    orba_encode_main_header(mh, hdr);
    // The checksum goes into the first four bytes, encoded as 0 just above. It is computed over
    // the plain header, so this has to come before the scrambling.
    orba_store_le32(hdr, header_crc ? *header_crc : orba_main_header_crc(hdr));
    orba_scramble(headerKey, ORBA_NONCE_HEADER, hdr, sizeof hdr);
    std::memcpy(out.data() + L.main_header, hdr, sizeof hdr);

    // Signature field, then the public key scrambled under it.
    Bytes sig(ORBA_SIGNATURE_SIZE, 0);
    if (signature_field) {
        sig = *signature_field;
        // Forces the field to its fixed size, cutting or zero-filling, so the copy into the head
        // cannot spill into the public key.
        sig.resize(ORBA_SIGNATURE_SIZE);
    } else if (privkey) {
        // The reader looks straight into out, so the main header must already be in place. L.end
        // stops the message before any trailing bytes.
        MemMessage m{&out, L.end};
        const orba_msg_reader reader{msg_size, msg_read, &m};
        orba_sign_stream(privkey->data(), pub.data(), &reader, sig.data());
    } else {
        // Scrambling zeros under a constant key gives filler that is the same for each unsigned
        // archive.
        orba_scramble(0x5EED1234u, ORBA_NONCE_SIGNATURE, sig.data(), uint32_t(sig.size()));
    }
    std::memcpy(out.data() + 4, sig.data(), sig.size());
    Bytes pk(pub.begin(), pub.end());
    if (stored_pubkey) {
        pk = *stored_pubkey;
        pk.resize(ORBA_PUBKEY_SIZE);
    } else {
        // The key depends on the final signature bytes, whether signed, overridden or filler, so
        // this step must come after they are settled. parse_archive derives the same key from the
        // stored field.
        orba_scramble(orba_pubkey_key(sig.data(), ka.c_str(), kt.c_str()), ORBA_NONCE_PUBKEY, pk.data(), uint32_t(pk.size()));
    }
    std::memcpy(out.data() + 68, pk.data(), pk.size());

    // Added after signing and outside L.end. parse_archive rejects such an archive with "archive
    // size", because it wants the directory to end exactly at the end of the bytes.
    append(out, trailing);
    if (layoutOut) *layoutOut = L;
    return out;
}

ArchivePlan make_archive(const std::vector<Member> &members, const MemberOptions &opt) {
    ArchivePlan a;
    a.privkey = opt.privkey;
    a.author = opt.author;
    a.title = opt.title;
    a.comment = opt.comment;
    Directory &d = a.dir;
    d.has_fat = opt.fat;

    // Name table: the empty text, the groups in first-use order, the names.
    add_name(d.names, "");
    // Maps each group to its one table entry, so members of a group share an offset. The empty
    // text added first sits at offset 0, which is what members without a group refer to.
    std::map<std::string, uint32_t> groups;
    for (const Member &m : members)
        if (!m.group.empty() && !groups.count(m.group)) groups[m.group] = add_name(d.names, m.group);

    // Chunk indices of every member's chunks.
    std::vector<std::vector<uint32_t>> indices(members.size());
    uint32_t total = 0;
    for (size_t i = 0; i < members.size(); i++) {
        // Rounds up: one byte more than a full chunk makes 2 chunks, and an empty member makes
        // none.
        const uint32_t n = uint32_t((members[i].data.size() + ORBA_CHUNK_SIZE - 1) / ORBA_CHUNK_SIZE);
        // A given list should hold one index for each chunk of the member, with no index used
        // twice. Indices serve as subscripts into the chunk table and FAT, so each must be below
        // the final total.
        if (opt.fat && i < opt.chunk_indices.size() && !opt.chunk_indices[i].empty()) {
            indices[i] = opt.chunk_indices[i];
        } else {
            // Members of 3 and 2 chunks get the indices 0, 1, 2 and 3, 4.
            for (uint32_t k = 0; k < n; k++) indices[i].push_back(total + k);
        }
        total += n;
    }
    // Sized only after all members are counted, because a given index may point past the member's
    // own chunks.
    d.chunks.resize(total);
    d.fat.assign(total, kNoSuccessor);

    for (size_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        DirFile f;
        f.groupOfs = m.group.empty() ? 0 : groups[m.group];
        f.mtime = m.mtime;
        f.crc = crc_of(m.data.data(), m.data.size());
        f.size = uint32_t(m.data.size());
        f.chunkCount = uint32_t(indices[i].size());
        // Stays 0 without the FAT and for an empty member, which has no chunk to point at.
        f.firstChunk = opt.fat && !indices[i].empty() ? indices[i][0] : 0;
        f.nameOfs = add_name(d.names, m.name);
        d.files.push_back(f);
        for (size_t k = 0; k < indices[i].size(); k++) {
            const uint32_t cidx = indices[i][k];
            BuildChunk c;
            c.index = cidx;
            const size_t at = k * ORBA_CHUNK_SIZE;
            // The last slice stops at the end of the data and may be shorter than a full chunk.
            c.data.assign(m.data.begin() + long(at),
                          m.data.begin() + long(std::min(m.data.size(), at + ORBA_CHUNK_SIZE)));
            // The extra 1 also accepts a stream exactly as long as the data: 100 bytes may pack to
            // 100 but not 101. The cap of 65536 keeps the length at 65535 or less, which fits the
            // 16-bit pksize.
            if (opt.pack)
                if (auto p = pack_bytes(c.data, std::min<size_t>(c.data.size() + 1, 65536)))
                    c.payload = *p;
            // The entry is chosen by chunk index, while the record is appended in member order. An
            // empty payload gives 0, the mark for raw data.
            d.chunks[cidx].pksize = uint16_t(c.payload.size());
            // Links a chunk to the next one of the same member; the last keeps the kNoSuccessor
            // set above.
            if (k + 1 < indices[i].size()) d.fat[cidx] = indices[i][k + 1];
            a.records.push_back(std::move(c));
        }
    }
    return a;
}

// --- parsing -------------------------------------------------------------------

ParsedArchive parse_archive(const Bytes &f) {
    ParsedArchive p;
    // Returns the archive as parsed so far with ok still false, so a test can look at the fields
    // read before the failure.
    auto fail = [&](const char *why) {
        p.why = why;
        return p;
    };
    if (f.size() < orba_comment_block_ofs(0, 0) || std::memcmp(f.data(), ORBA_MAGIC, ORBA_MAGIC_SIZE) != 0)
        return fail("magic");
    std::memcpy(p.sig, &f[ORBA_HEAD_SIGNATURE_OFS], sizeof p.sig);
    p.A = f[ORBA_HEAD_AUTHOR_LEN_OFS];
    p.T = f[ORBA_HEAD_TITLE_LEN_OFS];
    // The author text starts after the title length byte and a two-byte padding.
    const size_t authorAt = ORBA_HEAD_TITLE_LEN_OFS + 1 + sizeof ORBA_TEXT_PADDING;
    if (std::memcmp(&f[authorAt - 2], ORBA_TEXT_PADDING, 2) != 0) return fail("author padding");
    p.author.assign(reinterpret_cast<const char *>(&f[authorAt]), p.A);
    if (std::memcmp(&f[authorAt + p.A], ORBA_TEXT_PADDING, 2) != 0) return fail("title padding");
    p.title.assign(reinterpret_cast<const char *>(&f[authorAt + p.A + 2]), p.T);
    const size_t mh = orba_main_header_ofs(p.A, p.T);
    if (std::memcmp(&f[mh - sizeof ORBA_FINAL_PADDING], ORBA_FINAL_PADDING, sizeof ORBA_FINAL_PADDING) != 0)
        return fail("final padding");

    // The keys must be recovered in this order: the stored signature and texts open the public
    // key, and only the plain public key with the texts gives the header key.
    p.pubKey = orba_pubkey_key(p.sig, p.author.c_str(), p.title.c_str());
    std::memcpy(p.pub, &f[ORBA_HEAD_PUBKEY_OFS], sizeof p.pub);
    orba_scramble(p.pubKey, ORBA_NONCE_PUBKEY, p.pub, sizeof p.pub);
    p.headerKey = orba_header_key(p.pub, p.author.c_str(), p.title.c_str());

    uint8_t h[ORBA_MAIN_HEADER_SIZE];
    std::memcpy(h, &f[mh], sizeof h);
    orba_scramble(p.headerKey, ORBA_NONCE_HEADER, h, sizeof h);
    const orba_main_header m = orba_decode_main_header(h);
    p.hcrc = m.crc;
    p.version = m.version;
    p.flags = m.flags;
    p.dirofs = m.dirofs;
    p.csize = m.csize;
    p.pcsize = m.pcsize;
    p.ccrc = m.ccrc;
    // Also catches a wrong header key, since a header descrambled with one will hardly match its
    // own checksum.
    if (p.hcrc != orba_main_header_crc(h)) return fail("header crc");

    const size_t cb = orba_comment_block_ofs(p.A, p.T);
    // A nonzero packed size decides both the block length and the form: sizes 40 packed and 100
    // plain mean 40 stored bytes.
    const uint32_t N = p.pcsize ? p.pcsize : p.csize;
    if (cb + N > f.size()) return fail("comment block");
    // Uses the file bytes before they are descrambled, matching the order in build.
    p.dataKey = orba_data_key(p.headerKey, f.data() + cb, N);
    if (p.csize) {
        Bytes blk(f.begin() + long(cb), f.begin() + long(cb + N));
        orba_scramble(p.headerKey, ORBA_NONCE_COMMENT, blk.data(), N);
        p.comment.resize(p.csize);
        if (p.pcsize) {
            if (!orba::lz_unpack(blk.data(), int32_t(N), p.comment.data(), p.csize))
                return fail("comment unpack");
        } else {
            p.comment = blk;
        }
        // Checks the plain text, so the same test serves raw and packed comments.
        if (orba_crc32(p.comment.data(), p.csize) != p.ccrc) return fail("comment crc");
    }
    p.chunkStart = uint32_t(cb + N);

    if (size_t(p.dirofs) + ORBA_DIR_HEADER_SIZE > f.size()) return fail("dirofs");
    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    std::memcpy(dh, &f[p.dirofs], sizeof dh);
    orba_scramble(p.dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    const orba_dir_header d = orba_decode_dir_header(dh);
    p.pcrc = d.packedCrc;
    p.ucrc = d.unpackedCrc;
    p.psize = d.packedSize;
    p.usize = d.unpackedSize;
    // Demands an exact fit, so missing bytes and trailing bytes both fail here.
    if (size_t(p.dirofs) + ORBA_DIR_HEADER_SIZE + p.psize != f.size()) return fail("archive size");
    Bytes pk(f.begin() + long(p.dirofs) + ORBA_DIR_HEADER_SIZE, f.end());
    orba_scramble(p.dataKey, ORBA_NONCE_DIR, pk.data(), p.psize);
    // Runs on the descrambled but still packed bytes, so a damaged stream is caught before it is
    // unpacked.
    if (orba_crc32(pk.data(), p.psize) != p.pcrc) return fail("packed dir crc");
    p.dir.resize(p.usize);
    if (!orba::lz_unpack(pk.data(), int32_t(p.psize), p.dir.data(), int32_t(p.usize)))
        return fail("dir unpack");
    if (orba_crc32(p.dir.data(), p.usize) != p.ucrc) return fail("dir crc");

    const uint8_t *dir = p.dir.data();
    p.CC = orba_load_le32(dir + ORBA_DIR_CHUNK_COUNT_OFS);
    p.FC = orba_load_le32(dir + ORBA_DIR_FILE_COUNT_OFS);
    // One cursor runs over the chunk table, the file table and the optional FAT, and where it
    // stops the name table begins.
    size_t at = ORBA_DIR_COUNTS_SIZE;
    for (uint32_t i = 0; i < p.CC; i++, at += ORBA_CHUNK_ENTRY_SIZE) {
        // The first two fields of a chunk entry must be zero; only the packed size is kept.
        if (orba_load_le32(dir + at) || orba_load_le16(dir + at + 4)) return fail("chunk entry zero fields");
        p.chunkPacked.push_back(orba_load_le16(dir + at + ORBA_CHUNK_PKSIZE_OFS));
    }
    for (uint32_t i = 0; i < p.FC; i++, at += ORBA_FILE_ENTRY_SIZE) {
        const uint8_t *e = dir + at;
        p.files.push_back({orba_load_le32(e + ORBA_FILE_FIRST_CHUNK_OFS), orba_load_le32(e + 4),
                           orba_load_le32(e + 8), orba_load_le32(e + ORBA_FILE_GROUP_OFS),
                           orba_load_le64(e + ORBA_FILE_MTIME_OFS), orba_load_le32(e + ORBA_FILE_CRC_OFS),
                           orba_load_le32(e + ORBA_FILE_SIZE_OFS),
                           orba_load_le32(e + ORBA_FILE_CHUNK_COUNT_OFS),
                           orba_load_le32(e + ORBA_FILE_NAME_OFS)});
    }
    if (p.flags & ORBA_HDR_FLAG_FAT)
        for (uint32_t i = 0; i < p.CC; i++, at += 4) p.fat.push_back(orba_load_le32(dir + at));
    p.namesStart = uint32_t(at);
    uint32_t nofs = 0;
    for (const ParsedFile &e : p.files) {
        // A running sum undoes the delta coding: 4, 8, 8 gives 4, 12, 20. The lookup below relies
        // on namesStart, set just before.
        nofs = (p.flags & ORBA_HDR_FLAG_DELTA_NAMES) ? nofs + e.nameField : e.nameField;
        p.names.push_back(p.name_at(nofs));
        p.groups.push_back(p.name_at(e.gofs));
    }
    p.ok = true;
    return p;
}

// Finds each record by adding up the lengths before it, so p must come from f, and the files must
// use consecutive chunk indices in file order. Records laid down in another order through
// chunk_indices do not fit this walk.
std::vector<Bytes> chunk_records(const Bytes &f, const ParsedArchive &p) {
    std::vector<Bytes> out;
    size_t at = p.chunkStart;
    // Records lie in chunk-index order; sizes come from the chunk table and
    // the file sizes.
    std::vector<uint32_t> usz(p.CC, 0);
    uint32_t idx = 0;
    for (const ParsedFile &e : p.files) {
        uint32_t left = e.size;
        for (uint32_t c = 0; c < e.chunkCount && idx < p.CC; c++, idx++) {
            // Full chunks until the rest fits: a file of two full chunks and 10 bytes gives full,
            // full, 10. This size is needed only for raw chunks, whose table entry is 0.
            usz[idx] = left > ORBA_CHUNK_SIZE ? ORBA_CHUNK_SIZE : left;
            left -= usz[idx];
        }
    }
    for (uint32_t i = 0; i < p.CC; i++) {
        // The 4 is the CRC in front of each record, which the chunk table does not count.
        const size_t len = 4 + (p.chunkPacked[i] ? p.chunkPacked[i] : usz[i]);
        Bytes r(f.begin() + long(at), f.begin() + long(at + len));
        orba_scramble(p.dataKey, ORBA_NONCE_CHUNK_BASE + i, r.data(), uint32_t(len));
        out.push_back(r);
        at += len;
    }
    return out;
}

// The directory stays at the same offset, so the main header needs no change. Nothing is signed
// again, so in a signed archive the signature still belongs to the old bytes.
void replace_directory(Bytes &f, const ParsedArchive &p, const Bytes &dir) {
    Bytes packed(dir.size() + 1024);
    const int32_t n = orba::lz_pack_literals(dir.data(), int32_t(dir.size()), packed.data(),
                                             int32_t(packed.size()));
    // Stops the test run at once, as there is no result through which to report a failed pack.
    if (n <= 0) std::abort();
    packed.resize(size_t(n));
    uint8_t dh[ORBA_DIR_HEADER_SIZE];
    // Taken over plain bytes, before the two scramble calls below, as in build.
    orba_encode_dir_header({crc_of(packed.data(), packed.size()), crc_of(dir.data(), dir.size()),
                            uint32_t(n), uint32_t(dir.size())},
                           dh);
    orba_scramble(p.dataKey, ORBA_NONCE_DIR_HEADER, dh, sizeof dh);
    orba_scramble(p.dataKey, ORBA_NONCE_DIR, packed.data(), uint32_t(n));
    // Cuts off the old directory header and stream, so the new directory may be shorter or longer.
    f.resize(p.dirofs);
    f.insert(f.end(), dh, dh + sizeof dh);
    f.insert(f.end(), packed.begin(), packed.end());
}

}  // namespace orbatest
