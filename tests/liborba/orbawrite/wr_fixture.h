// Shared pieces of the writer tests: a good private key, an archive builder
// over the counting memory manager and the in-memory stream, and a small
// independent parser of finished archives (key chain, main header, comment,
// directory tables, chunk records).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orbavfs/lz_unpack.h"
#include "shared/crc32.h"
#include "shared/mixhash.h"
#include "shared/format.h"
#include "test_keys.h"
#include "test_support.h"

namespace wrtest {

using orbatest::Bytes;

// An archive under construction: memory manager, stream and the object.
struct Build {
    orbatest::CountingMemman mm;
    orbatest::MemOStream os;
    orbawr_archive *wad = nullptr;
    int32_t err = 1;
    uint8_t pub[32] = {};

    bool open(const char *author = nullptr, const char *title = nullptr,
              const char *comment = nullptr, uint32_t flags = 0) {
        auto key = orbatest::kTestKey;
        wad = orbawr_new_archive(mm.wr(), os.os(), author, title, comment, flags, key.data(),
                                 pub, &err);
        return wad != nullptr;
    }
    // Creates, writes and registers one member; returns the first failing code.
    int32_t add(const char *name, const Bytes &data, int32_t level = 1,
                const char *group = nullptr, uint64_t mtime = 0) {
        const int32_t fd = orbawr_create_file(wad, level, name, group, mtime);
        if (fd < 0) return fd;
        if (!data.empty()) {
            if (int32_t rc = orbawr_write(wad, fd, data.data(), int32_t(data.size()))) return rc;
        }
        return orbawr_register_file(wad, fd);
    }
    int32_t finish() { return orbawr_write_directory(&wad); }
    ~Build() { orbawr_free_archive(&wad); }
};

struct FileEntry {
    uint32_t firstChunk, res1, res2, gofs;
    uint64_t mtime;
    uint32_t crc, size, chunkCount, nameField;
};

// A finished archive taken apart by the layout rules alone.
struct Parsed {
    bool ok = false;
    std::string why;
    uint32_t A = 0, T = 0;
    std::string author, title;
    uint8_t sig[64] = {};
    uint8_t pub[32] = {};
    uint32_t pubKey = 0, headerKey = 0, dataKey = 0;
    // main header, descrambled
    uint32_t hcrc = 0, dirofs = 0, ccrc = 0;
    uint16_t version = 0, flags = 0, csize = 0, pcsize = 0;
    Bytes comment;  // unpacked comment text
    uint32_t chunkStart = 0;
    // directory header
    uint32_t pcrc = 0, ucrc = 0, psize = 0, usize = 0;
    Bytes dir;  // unpacked directory
    uint32_t CC = 0, FC = 0;
    std::vector<uint16_t> chunkPacked;
    std::vector<FileEntry> files;
    std::vector<uint32_t> fat;  // stored (delta-coded) values
    uint32_t namesStart = 0;
    // the names as decoded from the name table, per file
    std::vector<std::string> names, groups;

    std::string name_at(uint32_t ofs) const {
        return std::string(reinterpret_cast<const char *>(dir.data() + namesStart + ofs));
    }
};

inline uint32_t chain(uint32_t seed, const Bytes &f, size_t at, size_t n) {
    return orba_mix_hash(seed, f.data() + at, uint32_t(n));
}

inline Parsed parse(const Bytes &f) {
    Parsed p;
    auto fail = [&](const char *why) {
        p.why = why;
        return p;
    };
    if (f.size() < 130 || std::memcmp(f.data(), "ORBA", 4) != 0) return fail("magic");
    std::memcpy(p.sig, &f[4], 64);
    p.A = f[100];
    p.T = f[101];
    if (f[102] != 0x0D || f[103] != 0x0A) return fail("author padding");
    p.author.assign(reinterpret_cast<const char *>(&f[104]), p.A);
    if (f[104 + p.A] != 0x0D || f[105 + p.A] != 0x0A) return fail("title padding");
    p.title.assign(reinterpret_cast<const char *>(&f[106 + p.A]), p.T);
    const size_t fp = 106 + p.A + p.T;
    if (f[fp] != 0x0D || f[fp + 1] != 0x0A || f[fp + 2] != 0x1B || f[fp + 3] != 0)
        return fail("final padding");

    uint32_t k = orba_mix_hash(ORBA_SEED_PUBKEY, p.sig, 64);
    k = chain(k, f, 104, p.A);
    p.pubKey = chain(k, f, 106 + p.A, p.T);
    std::memcpy(p.pub, &f[68], 32);
    orba_scramble(p.pubKey, ORBA_NONCE_PUBKEY, p.pub, 32);
    k = orba_mix_hash(ORBA_SEED_HEADER, p.pub, 32);
    k = chain(k, f, 104, p.A);
    p.headerKey = chain(k, f, 106 + p.A, p.T);

    const size_t mh = 110 + p.A + p.T;
    uint8_t h[20];
    std::memcpy(h, &f[mh], 20);
    orba_scramble(p.headerKey, ORBA_NONCE_HEADER, h, 20);
    p.hcrc = orba_load_le32(h);
    p.version = orba_load_le16(h + 4);
    p.flags = orba_load_le16(h + 6);
    p.dirofs = orba_load_le32(h + 8);
    p.csize = orba_load_le16(h + 12);
    p.pcsize = orba_load_le16(h + 14);
    p.ccrc = orba_load_le32(h + 16);
    if (p.hcrc != orba_crc32(h + 4, 16)) return fail("header crc");

    const size_t cb = mh + 20;
    const uint32_t N = p.pcsize ? p.pcsize : p.csize;
    if (cb + N > f.size()) return fail("comment block");
    p.dataKey = chain(p.headerKey, f, cb, N);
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
        if (orba_crc32(p.comment.data(), p.csize) != p.ccrc) return fail("comment crc");
    }
    p.chunkStart = uint32_t(cb + N);

    if (size_t(p.dirofs) + 16 > f.size()) return fail("dirofs");
    uint8_t dh[16];
    std::memcpy(dh, &f[p.dirofs], 16);
    orba_scramble(p.dataKey, ORBA_NONCE_DIR_HEADER, dh, 16);
    p.pcrc = orba_load_le32(dh);
    p.ucrc = orba_load_le32(dh + 4);
    p.psize = orba_load_le32(dh + 8);
    p.usize = orba_load_le32(dh + 12);
    if (size_t(p.dirofs) + 16 + p.psize != f.size()) return fail("archive size");
    Bytes pk(f.begin() + long(p.dirofs) + 16, f.end());
    orba_scramble(p.dataKey, ORBA_NONCE_DIR, pk.data(), p.psize);
    if (orba_crc32(pk.data(), p.psize) != p.pcrc) return fail("packed dir crc");
    p.dir.resize(p.usize);
    if (!orba::lz_unpack(pk.data(), int32_t(p.psize), p.dir.data(), int32_t(p.usize)))
        return fail("dir unpack");
    if (orba_crc32(p.dir.data(), p.usize) != p.ucrc) return fail("dir crc");

    const uint8_t *d = p.dir.data();
    p.CC = orba_load_le32(d);
    p.FC = orba_load_le32(d + 4);
    size_t at = 8;
    for (uint32_t i = 0; i < p.CC; i++, at += 8) {
        if (orba_load_le32(d + at) || orba_load_le16(d + at + 4)) return fail("chunk entry zero fields");
        p.chunkPacked.push_back(orba_load_le16(d + at + 6));
    }
    for (uint32_t i = 0; i < p.FC; i++, at += 40) {
        const uint8_t *e = d + at;
        p.files.push_back({orba_load_le32(e), orba_load_le32(e + 4), orba_load_le32(e + 8), orba_load_le32(e + 12), orba_load_le64(e + 16),
                           orba_load_le32(e + 24), orba_load_le32(e + 28), orba_load_le32(e + 32), orba_load_le32(e + 36)});
    }
    if (p.flags & ORBA_HDR_FLAG_FAT)
        for (uint32_t i = 0; i < p.CC; i++, at += 4) p.fat.push_back(orba_load_le32(d + at));
    p.namesStart = uint32_t(at);
    uint32_t nofs = 0;
    for (const FileEntry &e : p.files) {
        nofs = (p.flags & ORBA_HDR_FLAG_DELTA_NAMES) ? nofs + e.nameField : e.nameField;
        p.names.push_back(p.name_at(nofs));
        p.groups.push_back(p.name_at(e.gofs));
    }
    p.ok = true;
    return p;
}

// Chunk records in file order, descrambled: the bytes of each record.
inline std::vector<Bytes> chunk_records(const Bytes &f, const Parsed &p) {
    std::vector<Bytes> out;
    size_t at = p.chunkStart;
    // Records lie in chunk-index order; sizes come from the chunk table and
    // the file sizes.
    std::vector<uint32_t> usz(p.CC, 0);
    uint32_t idx = 0;
    for (const FileEntry &e : p.files) {
        uint32_t left = e.size;
        for (uint32_t c = 0; c < e.chunkCount && idx < p.CC; c++, idx++) {
            usz[idx] = left > 65536 ? 65536 : left;
            left -= usz[idx];
        }
    }
    for (uint32_t i = 0; i < p.CC; i++) {
        const size_t len = 4 + (p.chunkPacked[i] ? p.chunkPacked[i] : usz[i]);
        Bytes r(f.begin() + long(at), f.begin() + long(at + len));
        orba_scramble(p.dataKey, ORBA_NONCE_CHUNK_BASE + i, r.data(), uint32_t(len));
        out.push_back(r);
        at += len;
    }
    return out;
}

}  // namespace wrtest
