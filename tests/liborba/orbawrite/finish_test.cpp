// SPDX-License-Identifier: BSD-2-Clause
// Finishing: the directory image, FAT, names, packing, the back-patched
// header, the signature or filler, and the checks and their messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "orbawrite/lz_pack.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

// Finishes small archives and checks the file they leave, or the state after a finish that fails.
// The usual path is to open a Build, add members, finish, and take the stream's bytes apart with
// parse. The finish appends the directory behind the chunk records and then goes back to fill in
// the head. Stream faults for the finish are planted after the members are added, since an earlier
// failure would put the archive in its error state and hide the one wanted.
TEST(Directory, SmallestArchiveByteForByte) {
    Build b;
    ASSERT_TRUE(b.open());
    ASSERT_EQ(b.add("a", {'x', 'y', 'z'}, -1), 0);
    LogCapture log;
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.chunkStart, 130u);
    // One stored record, 4 bytes of CRC-32 and 3 of data, lies between the main header's end at
    // 130 and the directory at 137.
    EXPECT_EQ(p.dirofs, 137u);
    EXPECT_EQ(p.version, 0);
    EXPECT_EQ(p.flags, ORBA_HDR_FLAG_DELTA_NAMES);
    EXPECT_EQ(p.usize, 64u);
    EXPECT_TRUE(log.has(0, "dir: packed from 64 to " + std::to_string(p.psize)));
    EXPECT_TRUE(log.has(0, "creating signature"));
    EXPECT_EQ(b.os.pos, 100);  // left just after the public key

    // The 64 bytes are 8 of counts, 8 for the chunk, 40 for the member and 8 of names. The names
    // begin with an empty 4-byte cell, so the name has offset 4 and lies at 8 + 8 + 40 + 4 = 60.
    Bytes expect(64, 0);
    expect[0] = 1;              // chunk count
    expect[4] = 1;              // file count
    expect[8 + 8 + 28] = 3;     // file size
    expect[8 + 8 + 32] = 1;     // chunk count of the member
    expect[8 + 8 + 36] = 4;     // name offset
    expect[8 + 8 + 40 + 4] = 'a';
    orba_store_le32(&expect[8 + 8 + 24], orba_crc32("xyz", 3));
    EXPECT_EQ(p.dir, expect);
    const auto recs = chunk_records(b.os.data, p);
    EXPECT_EQ(recs[0], (Bytes{uint8_t(orba_crc32("xyz", 3)), uint8_t(orba_crc32("xyz", 3) >> 8),
                              uint8_t(orba_crc32("xyz", 3) >> 16),
                              uint8_t(orba_crc32("xyz", 3) >> 24), 'x', 'y', 'z'}));
    // The stored public key is the one given out at creation.
    EXPECT_EQ(0, std::memcmp(p.pub, b.pub, 32));
}

TEST(Directory, ForcedFatAndFirstChunks) {
    Build b;
    ASSERT_TRUE(b.open());
    EXPECT_EQ(orbawr_force_fat(b.wad), b.wad);
    EXPECT_EQ(orbawr_is_fat(b.wad), 1);
    // The members need three, zero and two chunks, so the FAT has five entries of 4 bytes, the 20
    // in the log line.
    ASSERT_EQ(b.add("one", orbatest::random_bytes(65536 * 2 + 5, 1), -1), 0);
    ASSERT_EQ(b.add("empty", {}), 0);
    ASSERT_EQ(b.add("two", orbatest::random_bytes(65536 + 7, 2), 0), 0);
    LogCapture log;
    ASSERT_EQ(b.finish(), 0);
    EXPECT_TRUE(log.has(3, "FAT size: 20"));
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.flags, ORBA_HDR_FLAG_DELTA_NAMES | ORBA_HDR_FLAG_FAT);
    // The row splits into 1, 1, 0 for the first member and 4, 0 for the last; a member's final
    // chunk holds 0, and the empty one has no entry.
    EXPECT_EQ(p.fat, (std::vector<uint32_t>{1, 1, 0, 4, 0}));
    EXPECT_EQ(p.files[0].firstChunk, 0u);
    EXPECT_EQ(p.files[1].firstChunk, 0u);  // no chunks
    EXPECT_EQ(p.files[2].firstChunk, 3u);
    EXPECT_EQ(p.usize, 8 + 8 * 5 + 40 * 3 + 20 + 4 + 4 + 8 + 4u);
}

TEST(Directory, NamesInRegistrationOrderWithDeltas) {
    Build b;
    ASSERT_TRUE(b.open());
    ASSERT_EQ(b.add("b/x", {'1'}), 0);
    ASSERT_EQ(b.add("a/y", {'2'}), 0);
    ASSERT_EQ(b.add("a/long-name", {}, 1, "G"), 0);
    ASSERT_EQ(b.add("c", {}, 1, "G"), 0);
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.name_at(4), "G");
    EXPECT_EQ(p.name_at(8), "b/x");
    // The group text takes the cell at 4 and the names follow from 8. The first field is an
    // absolute offset and each later one the step from the name before, giving 8, 12, 16 and 28.
    // The last step is 12 because the 11 characters of the third name need a terminator too.
    EXPECT_EQ(p.files[0].nameField, 8u);
    EXPECT_EQ(p.files[1].nameField, 4u);
    EXPECT_EQ(p.files[2].nameField, 4u);
    EXPECT_EQ(p.files[3].nameField, 12u);
    EXPECT_EQ(p.names, (std::vector<std::string>{"b/x", "a/y", "a/long-name", "c"}));
    EXPECT_EQ(p.files[2].gofs, 4u);
    EXPECT_EQ(p.files[3].gofs, 4u);
    // Every text is NUL-terminated and zero-filled to its 4-byte cell.
    EXPECT_EQ(p.dir.size() - p.namesStart, 4 + 4 + 4 + 4 + 12 + 4u);
    EXPECT_EQ(p.dir.back(), 0);
}

TEST(Directory, AllMembersEmpty) {
    Build b;
    ASSERT_TRUE(b.open());
    ASSERT_EQ(b.add("a", {}), 0);
    ASSERT_EQ(b.add("b", {}), 0);
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.CC, 0u);
    EXPECT_EQ(p.dirofs, 130u);
}

// Whatever stops the finish, the handle is cleared and all memory given back, as the caller keeps
// nothing to release it with.
TEST(Directory, CheckFailuresReleaseTheArchive) {
    struct {
        const char *what;
        int code;
        std::vector<std::string> errors;
    } cases[] = {
        {"no member", ORBAWR_E_NAMES_SIZE, {"invalid directory"}},
        {"open member", ORBAWR_E_WRONG_STATE, {"trying to finish archive with opened files"}},
        {"tell fails", ORBAWR_E_ARCHIVE_TOO_BIG, {"archive too big"}},
        {"end beyond the limit", ORBAWR_E_ARCHIVE_TOO_BIG, {"output file too big"}},
        {"no write op", ORBAWR_E_INVALID_ARG, {"cannot write directory"}},
        {"interleaved", ORBAWR_E_WRONG_STATE,
         {"chunk records are not in member order", "cannot write directory"}},
        {"registered out of order", ORBAWR_E_WRONG_STATE,
         {"chunk records are not in member order", "cannot write directory"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Build b;
        ASSERT_TRUE(b.open());
        const std::string w = c.what;
        const Bytes chunk(65536, 'c');
        if (w == "open member") {
            ASSERT_EQ(b.add("done", {'d'}), 0);
            orbawr_create_file(b.wad, 1, "open", nullptr, 0);
        } else if (w == "tell fails" || w == "no write op" || w == "end beyond the limit") {
            ASSERT_EQ(b.add("m", {'d'}), 0);
            if (w == "tell fails") b.os.fail_tell_at = 1;
            if (w == "end beyond the limit") {
                // The second tell (after the directory) reports 0x7FFFFFF1.
                b.os.s.tell = [](orbawr_ostream *s) {
                    // The cast needs the stream struct to be the first member of MemOStream. tells
                    // has to be raised here, as this function replaces the fixture's own and the
                    // comparison depends on the count.
                    auto *m = reinterpret_cast<orbatest::MemOStream *>(s);
                    return int32_t(++m->tells == 2 ? 0x7FFFFFF1 : m->pos);
                };
            }
            if (w == "no write op") b.os.s.write = nullptr;
        } else if (w == "interleaved" || w == "registered out of order") {
            const int32_t f1 = orbawr_create_file(b.wad, 1, "a", nullptr, 0);
            const int32_t f2 = orbawr_create_file(b.wad, 1, "b", nullptr, 0);
            // A full 65536 bytes go out as a record at once, so a holds chunk 0 and b chunk 1,
            // while b is registered first and must come first in the directory. In the interleaved
            // row the extra byte gives a chunk 2 as well, around b's, and no order of registration
            // could fit.
            ASSERT_EQ(orbawr_write(b.wad, f1, chunk.data(), 65536), 0);
            ASSERT_EQ(orbawr_write(b.wad, f2, chunk.data(), 65536), 0);
            if (w == "interleaved") {
                ASSERT_EQ(orbawr_write(b.wad, f1, chunk.data(), 1), 0);
            }
            ASSERT_EQ(orbawr_register_file(b.wad, f2), 0);
            ASSERT_EQ(orbawr_register_file(b.wad, f1), 0);
        }
        const size_t written = b.os.data.size();
        LogCapture log;
        EXPECT_EQ(b.finish(), c.code);
        EXPECT_EQ(log.errors(), c.errors) << log.dump();
        EXPECT_EQ(b.wad, nullptr);
        EXPECT_EQ(b.mm.live, 0);
        // The second tell comes after the directory is written, so only that row may leave bytes
        // behind.
        if (w != "end beyond the limit") {
            EXPECT_EQ(b.os.data.size(), written);  // nothing appended
        }
    }
}

TEST(Directory, DirectoryThatDoesNotPackIsRefused) {
    // About 24 MiB of names that hardly compress: the packed directory
    // cannot fit in 0xFFFFFF bytes.
    orbatest::MemOStream os;
    auto key = orbatest::kTestKey;
    orbawr_archive *wad =
        orbawr_new_archive(nullptr, os.os(), nullptr, nullptr, nullptr, ORBAWR_NEW_DONT_SIGN,
                           key.data(), nullptr, nullptr);
    ASSERT_NE(wad, nullptr);
    // Names of 255 characters and a terminator take 95000 * 256 = 24320000 bytes. At 94 possible
    // characters, about 6.55 bits each, they carry some 19.8 million bytes of information, more
    // than the 16777215 allowed.
    const Bytes noise = orbatest::random_bytes(size_t(95000) * 255, 23);
    std::string name(255, 'x');
    for (size_t m = 0; m < 95000; m++) {
        for (size_t i = 0; i < 255; i++) {
            char c = char(0x21 + noise[m * 255 + i] % 94);
            // A separator would turn the name into a path, and a slash in front would make it
            // invalid.
            name[i] = (c == '/' || c == '\\') ? '_' : c;
        }
        const int32_t fd = orbawr_create_file(wad, 1, name.c_str(), nullptr, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(orbawr_register_file(wad, fd), 0);
    }
    LogCapture log;
    EXPECT_EQ(orbawr_write_directory(&wad), ORBAWR_E_DIR_TOO_BIG);
    EXPECT_EQ(wad, nullptr);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"directory too big", "cannot write directory"}));
}

// A run whose chunk area would pass its limit fails at the record that
// would cross it, with the line the finish gives for an area too big,
// instead of packing on until the finish. Bytes after the header are
// counted, not kept.
TEST(Directory, ChunkAreaPastTheLimitFailsAtTheCrossingRecord) {
    Build b;
    ASSERT_TRUE(b.open(nullptr, nullptr, nullptr, ORBAWR_NEW_DONT_SIGN));
    b.os.s.write = [](orbawr_ostream *s, const void *, int32_t n) {
        reinterpret_cast<orbatest::MemOStream *>(s)->pos += n;
        return int32_t(0);
    };
    const int32_t fd = orbawr_create_file(b.wad, -1, "big", nullptr, 0);  // stored records
    ASSERT_GE(fd, 0);
    const Bytes piece(16 * 65536, 'b');
    // CRC-32 plus unpacked data; one call adds up to 16 * 65540 = 1048640 bytes. Being 64-bit, the
    // constant keeps the sum near the limit from overflowing.
    constexpr int64_t kRecord = 4 + 65536;
    LogCapture log;
    int32_t rc = 0;
    int64_t before = 0;
    while (rc == 0) {
        // Marks where the call that fails began; the end position lying beyond it shows that the
        // call still wrote the records that fitted.
        before = b.os.pos;
        rc = orbawr_write(b.wad, fd, piece.data(), int32_t(piece.size()));
        ASSERT_LE(b.os.pos, ORBA_MAX_CHUNK_AREA_END);
    }
    EXPECT_EQ(rc, ORBAWR_E_ARCHIVE_TOO_BIG);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"archive too big"}));
    // Every record up to the crossing one was written, that one not.
    EXPECT_LT(before, b.os.pos);
    EXPECT_GT(b.os.pos + kRecord, int64_t(ORBA_MAX_CHUNK_AREA_END));
    EXPECT_EQ(b.finish(), ORBAWR_E_ERRORED);
}

TEST(Directory, ForcedFatDoesNotHideOutOfOrderChunks) {
    Build b;
    ASSERT_TRUE(b.open());
    orbawr_force_fat(b.wad);
    // Two bytes do not fill a chunk, so nothing goes out until registration, and the order of the
    // writes does not count. With full chunks it would, as the failing rows above show.
    const int32_t f1 = orbawr_create_file(b.wad, 1, "a", nullptr, 0);
    const int32_t f2 = orbawr_create_file(b.wad, 1, "b", nullptr, 0);
    ASSERT_EQ(orbawr_write(b.wad, f2, "bb", 2), 0);
    ASSERT_EQ(orbawr_write(b.wad, f1, "aa", 2), 0);
    ASSERT_EQ(orbawr_register_file(b.wad, f1), 0);  // flushes a: chunk 0
    ASSERT_EQ(orbawr_register_file(b.wad, f2), 0);  // flushes b: chunk 1
    EXPECT_EQ(b.finish(), 0);                       // order is fine after all
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.names, (std::vector<std::string>{"a", "b"}));
}

TEST(Signature, SignedArchiveVerifiesWithOpenSsl) {
    Build b;
    ASSERT_TRUE(b.open("Author", "Title", "a comment"));
    ASSERT_EQ(b.add("file", orbatest::text_bytes(90000, 4), 2, "grp"), 0);
    ASSERT_EQ(b.finish(), 0);
    const Bytes &f = b.os.data;
    const Parsed p = parse(f);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.flags & ORBA_HDR_FLAG_UNSIGNED, 0);
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, p.pub, 32);
    ASSERT_NE(key, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The null digest is required, as Ed25519 does its own hashing. The signed range starts at 100
    // and so leaves out the magic, the signature and the stored public key.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, p.sig, 64, f.data() + 100, f.size() - 100), 1);
    Bytes tampered = f;
    tampered[f.size() / 2] ^= 1;
    // A failed check may give 0 or another value, so the test is for anything but 1. The changed
    // byte must lie past 100 to count.
    EXPECT_NE(EVP_DigestVerify(ctx, p.sig, 64, tampered.data() + 100, f.size() - 100), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
}

TEST(Signature, UnsignedFillerAndFailingReads) {
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        Build b;
        ASSERT_TRUE(b.open(nullptr, nullptr, nullptr, sign ? 0 : ORBAWR_NEW_DONT_SIGN));
        ASSERT_EQ(b.add("m", {'1', '2'}), 0);
        // Signing reads the file back and must fail here; an unsigned finish does not read and
        // must succeed over the same stream.
        b.os.s.read = [](orbawr_ostream *, void *, int32_t) { return int32_t(-1); };
        LogCapture log;
        const int32_t rc = b.finish();
        EXPECT_EQ(b.mm.live, 0);
        if (sign) {
            EXPECT_EQ(rc, ORBAWR_E_ERRORED);
            EXPECT_EQ(log.errors(), std::vector<std::string>{"failed to sign data"});
            continue;
        }
        ASSERT_EQ(rc, 0);
        const Parsed p = parse(b.os.data);
        ASSERT_TRUE(p.ok) << p.why;
        EXPECT_EQ(p.flags & ORBA_HDR_FLAG_UNSIGNED, ORBA_HDR_FLAG_UNSIGNED);
        EXPECT_NE(Bytes(p.sig, p.sig + 64), Bytes(64, 0));
        EXPECT_EQ(0, std::memcmp(p.pub, b.pub, 32));
        // Filler key from the members: mix over size, chunk count, CRC-32.
        uint32_t h = 1;
        // The size 2, the chunk count 1 and the checksum go in in this order; another order gives
        // another key. Scrambling zero bytes leaves the bare key stream as filler, and a key of 0
        // is replaced by a constant.
        h = orba_mix32(h ^ 2);
        h = orba_mix32(h ^ 1);
        h = orba_mix32(h ^ orba_crc32("12", 2));
        uint8_t filler[64] = {};
        orba_scramble(h ? h : ORBA_FILLER_NONZERO_KEY, ORBA_NONCE_SIGNATURE, filler, 64);
        EXPECT_EQ(0, std::memcmp(p.sig, filler, 64));
    }
}

TEST(Directory, PackerKeepsTheSmallerStream) {
    // Directories of a few shapes; the stored stream must be the smaller of
    // the two coders' outputs, ties going to lz_pack. (Directories are full
    // of zero fields, so in practice lz_pack wins.)
    for (int members : {1, 3, 40, 300}) {
        SCOPED_TRACE(members);
        Build b;
        ASSERT_TRUE(b.open());
        const Bytes noise = orbatest::random_bytes(size_t(members) * 12, 17);
        for (int i = 0; i < members; i++) {
            std::string name;
            for (int k = 0; k < 12; k++) name += char('a' + noise[size_t(i * 12 + k)] % 26);
            ASSERT_EQ(b.add(name.c_str(), {uint8_t(i)}), 0);
        }
        LogCapture log;
        ASSERT_EQ(b.finish(), 0);
        const Parsed p = parse(b.os.data);
        ASSERT_TRUE(p.ok) << p.why;
        // Both coders write to the same buffer, as only the lengths are compared. The largest
        // directory, with 300 members, has 8 + 300 * 8 + 300 * 40 + 4 + 300 * 16 = 19212 bytes,
        // well within it.
        static uint8_t out[1 << 20];
        const int32_t n = int32_t(p.dir.size());
        const int32_t pks1 = orba::lz_pack(nullptr, p.dir.data(), n, out, 0xFFFFFF, 1);
        const int32_t pks = orba::lz_pack_literals(p.dir.data(), n, out, pks1);
        // The literal coder was given the first length as its limit. A result of 0 or less, or a
        // tie, keeps the lz_pack stream, and the packer's log line is expected only when the
        // literal coder wins.
        const bool lit = pks > 0 && pks < pks1;
        EXPECT_EQ(p.psize, uint32_t(lit ? pks : pks1));
        const std::string msg =
            "dir packer: pks1=" + std::to_string(pks) + "; pks=" + std::to_string(pks1);
        EXPECT_EQ(log.has(3, msg), lit) << log.dump();
    }
}

}  // namespace
