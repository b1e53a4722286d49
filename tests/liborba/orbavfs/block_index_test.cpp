// SPDX-License-Identifier: BSD-2-Clause
// The block index after the directory: written by the writer at every
// level, signed and unsigned; an archive opens by it and reads back the
// same; every damaged, cut, foreign or wrongly signed index is refused with
// its own message, or, where the caller allows, passed over for the
// whole-file check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_index.h"
#include "test_keys.h"
#include "test_support.h"
#include "writer_archive.h"

using namespace orbatest;

namespace {

constexpr const char *kTruncated = "orba_open_archive: truncated block index";
constexpr const char *kDamaged = "orba_open_archive: damaged block index";
constexpr const char *kLength = "orba_open_archive: block index length does not match the archive";
constexpr const char *kSignature = "orba_open_archive: invalid block index signature";
constexpr const char *kUnsignedIndex = "orba_open_archive: unsigned block index on a signed archive";
constexpr const char *kClaims = "orba_open_archive: signed block index on an unsigned archive";

constexpr Key32 kOtherKey = [] {
    Key32 k{};
    for (size_t i = 0; i < k.size(); i++) k[i] = uint8_t(0xA5 ^ (i * 29));
    return k;
}();

// Three members over several 16 KiB blocks: packed text, stored noise, an
// empty file.
std::vector<Member> members(int level) {
    return {Member("docs/text.txt", text_bytes(90000, 4), "docs", 1700000000, level),
            Member("noise.bin", random_bytes(70000, 5), "", 1700000001, level),
            Member("empty", {}, "", 0, level)};
}

WriterPlan plan_of(bool sign, int level = 3, bool index = true) {
    WriterPlan p;
    p.author = "author";
    p.comment = "a comment";
    p.privkey = sign ? kTestKey.data() : nullptr;
    p.members = members(level);
    p.block_index = index;
    return p;
}

// Reads every member through a member handle and through a read context.
void expect_members(orba_handle h, const std::vector<Member> &want, orba_iostream *ctxStream) {
    ASSERT_EQ(orba_get_archive_file_count(h), want.size());
    orba_read_context *ctx = orba_open_read_context(h, ctxStream, 2);
    ASSERT_NE(ctx, nullptr);
    for (orba_fidx f = 0; f < want.size(); f++) {
        Bytes got(want[f].data.size() + 1);
        const orba_fd fd = orba_fopen(h, f);
        const int32_t n = orba_read(h, fd, got.data(), int32_t(got.size()));
        orba_fclose(h, fd);
        ASSERT_EQ(n, int32_t(want[f].data.size())) << want[f].name;
        got.resize(size_t(n));
        EXPECT_EQ(got, want[f].data) << want[f].name;
        Bytes viaCtx(want[f].data.size() + 1);
        EXPECT_EQ(orba_pread(ctx, f, 0, viaCtx.data(), int32_t(viaCtx.size())), n) << want[f].name;
        viaCtx.resize(size_t(n));
        EXPECT_EQ(viaCtx, want[f].data) << want[f].name;
    }
    orba_close_read_context(&ctx);
}

TEST(BlockIndex, RoundTripsAtEveryLevelSignedAndUnsigned) {
    for (const bool sign : {false, true}) {
        for (int level = -1; level <= 3; level++) {
            SCOPED_TRACE((sign ? "signed, level " : "unsigned, level ") + std::to_string(level));
            const Bytes plain = write_archive(plan_of(sign, level, false));
            const Bytes indexed = write_archive(plan_of(sign, level, true));
            // The index only appends: the archive before it is the same.
            ASSERT_GT(indexed.size(), plain.size());
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), indexed.begin()));
            const uint32_t blocks = orba_index_block_count(uint32_t(plain.size()));
            EXPECT_EQ(indexed.size() - plain.size(), orba_index_size(blocks));
            EXPECT_EQ(indexed, with_block_index(plain, sign ? kTestKey.data() : nullptr));

            const struct {
                const Bytes &bytes;
                uint32_t flags;
                int32_t mode;
            } opens[] = {
                {plain, 0, sign ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE},
                {indexed, 0, sign ? ORBA_CHECK_INDEX : ORBA_CHECK_UNSIGNED_INDEX},
                {indexed, ORBA_OPEN_FULL_CHECK, sign ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE},
                {indexed, ORBA_OPEN_NO_SIGNATURE_CHECK, ORBA_CHECK_NONE},
            };
            for (const auto &o : opens) {
                LogCapture log;
                MemIStream in(o.bytes), ctxIn(o.bytes);
                orba_handle h = orba_open_archive(in.is(), o.flags, nullptr);
                ASSERT_NE(h, nullptr) << log.dump();
                EXPECT_EQ(orba_get_check_mode(h), o.mode) << o.flags;
                EXPECT_EQ(orba_is_authenticated(h), sign && !(o.flags & ORBA_OPEN_NO_SIGNATURE_CHECK));
                expect_members(h, plan_of(sign, level).members, ctxIn.is());
                EXPECT_TRUE(log.errors().empty()) << log.dump();
                orba_close_archive(&h);
            }
        }
    }
}

// What an open of bytes gives: its error lines, or its check mode.
struct Outcome {
    std::vector<std::string> errors;
    int32_t mode = -1;  // -1: refused
    std::vector<std::string> warnings;
};

Outcome open_outcome(const Bytes &bytes, uint32_t flags) {
    LogCapture log;
    MemIStream in(bytes);
    CountingMemman mm;
    Outcome r;
    orba_handle h = orba_open_archive(in.is(), flags, mm.vfs());
    if (h) r.mode = orba_get_check_mode(h);
    orba_close_archive(&h);
    EXPECT_EQ(mm.live, 0);
    r.errors = log.errors();
    for (const LogLine &l : log.lines())
        if (l.level == 1) r.warnings.push_back(l.text);
    return r;
}

// Refused with msg; with the fallback flag opened by the whole file with a
// warning; with the full-check flag opened without one.
void expect_refused(const Bytes &bytes, bool sign, const std::string &msg, const std::string &what) {
    SCOPED_TRACE(what);
    const Outcome strict = open_outcome(bytes, 0);
    EXPECT_EQ(strict.mode, -1);
    EXPECT_EQ(strict.errors, std::vector<std::string>{msg});
    const int32_t full = sign ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE;
    const Outcome fallback = open_outcome(bytes, ORBA_OPEN_INDEX_FALLBACK);
    EXPECT_EQ(fallback.mode, full);
    EXPECT_EQ(fallback.warnings, std::vector<std::string>{msg + "; checking the whole archive"});
    const Outcome ignored = open_outcome(bytes, ORBA_OPEN_FULL_CHECK);
    EXPECT_EQ(ignored.mode, full);
    EXPECT_TRUE(ignored.errors.empty() && ignored.warnings.empty());
}

// The message a change of index byte i (xor 0x01) of a signed archive's
// index of n blocks gives; nullptr where the archive opens without index.
const char *message_for(size_t i, uint32_t n) {
    const size_t table = ORBA_INDEX_HEADER_SIZE, sig = table + 32u * n, trailer = sig + 64;
    if (i < 8) return nullptr;              // magic: no index
    if (i == 12) return kUnsignedIndex;     // the signed flag
    if (i >= 24 && i < 32) return kLength;  // archive length
    if (i >= sig && i < trailer) return kSignature;
    return kDamaged;  // version, flags, block size, count, table hash, table, trailer
}

TEST(BlockIndex, EveryIndexByteChangedIsRefusedWithItsMessage) {
    const Bytes plain = write_archive(plan_of(true, 3, false));
    const Bytes indexed = with_block_index(plain, kTestKey.data());
    const uint32_t n = orba_index_block_count(uint32_t(plain.size()));
    for (size_t i = 0; plain.size() + i < indexed.size(); i++) {
        Bytes d = indexed;
        d[plain.size() + i] ^= 0x01;
        const char *msg = message_for(i, n);
        if (!msg) {
            const Outcome o = open_outcome(d, 0);
            EXPECT_EQ(o.mode, ORBA_CHECK_WHOLE_FILE) << i;
            continue;
        }
        expect_refused(d, true, msg, "index byte " + std::to_string(i));
    }
}

TEST(BlockIndex, CutIndexesAreTruncated) {
    for (const bool sign : {false, true}) {
        const Bytes plain = write_archive(plan_of(sign, 3, false));
        const Bytes indexed = with_block_index(plain, sign ? kTestKey.data() : nullptr);
        for (size_t len = plain.size(); len < indexed.size(); len++) {
            const Bytes d(indexed.begin(), indexed.begin() + long(len));
            if (len < plain.size() + 8) {  // not even the magic: no index
                EXPECT_EQ(open_outcome(d, 0).mode, sign ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE);
                continue;
            }
            expect_refused(d, sign, kTruncated, "length " + std::to_string(len));
        }
    }
}

TEST(BlockIndex, ForeignIndexesAreRefused) {
    const Bytes plain = write_archive(plan_of(true, 3, false));
    const Bytes unsignedPlain = write_archive(plan_of(false, 3, false));
    // Another archive of the same length and key: one data byte differs.
    WriterPlan otherPlan = plan_of(true, 3, false);
    otherPlan.members[1].data[10] ^= 0x40;
    const Bytes other = write_archive(otherPlan);
    ASSERT_EQ(other.size(), plain.size());
    // An archive of another length.
    WriterPlan longerPlan = plan_of(true, 3, false);
    longerPlan.members[1].data.resize(80000, 7);
    const Bytes longer = write_archive(longerPlan);

    const auto index_of = [](const Bytes &archive, const uint8_t *key) {
        const Bytes all = with_block_index(archive, key);
        return Bytes(all.begin() + long(archive.size()), all.end());
    };
    const auto join = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    expect_refused(join(plain, index_of(other, kTestKey.data())), true, kSignature,
                   "the index of another archive by the same key");
    expect_refused(join(plain, index_of(plain, kOtherKey.data())), true, kSignature,
                   "the archive's index signed by another key");
    expect_refused(join(plain, index_of(longer, kTestKey.data())), true, kLength,
                   "the index of a longer archive");
    expect_refused(join(plain, index_of(plain, nullptr)), true, kUnsignedIndex,
                   "an unsigned index on a signed archive");
    expect_refused(join(unsignedPlain, index_of(unsignedPlain, kTestKey.data())), false, kClaims,
                   "an index claiming a signature on an unsigned archive");
    // An unsigned index with a non-zero signature field is damaged.
    Bytes u = with_block_index(unsignedPlain, nullptr);
    u[u.size() - ORBA_INDEX_TRAILER_SIZE - 1] = 1;
    expect_refused(u, false, kDamaged, "an unsigned index with a signature field");
}

TEST(BlockIndex, OpensFromMemoryGiveTheIndexesCodes) {
    const Bytes plain = write_archive(plan_of(true, 3, false));
    const Bytes indexed = with_block_index(plain, kTestKey.data());
    Bytes damaged = indexed;
    damaged[plain.size() + 70] ^= 1;  // in the table
    Bytes badBody = indexed;          // a block the open checks
    badBody[200] ^= 1;
    Bytes badPlain = plain;           // without an index: the look past the end is no truncation
    badPlain[200] ^= 1;
    const struct {
        const Bytes &bytes;
        const uint8_t *signer;
        int32_t code;
    } cases[] = {
        {indexed, nullptr, ORBA_ERR_OK},
        {indexed, kTestKey.data(), ORBA_ERR_OTHER_SIGNER},  // the private key is no public key
        {damaged, nullptr, ORBA_ERR_DAMAGED_INDEX},
        {badBody, nullptr, ORBA_ERR_SIGNATURE_INVALID},
        {badPlain, nullptr, ORBA_ERR_SIGNATURE_INVALID},
    };
    for (const auto &c : cases) {
        LogCapture log;
        orba_open_options opt{};
        opt.signer = c.signer;
        int32_t err = 1;
        orba_handle h = orba_open_memory(c.bytes.data(), c.bytes.size(), 0, &opt, &err);
        EXPECT_EQ(err, c.code) << orba_error_name(err) << " " << log.dump();
        EXPECT_EQ(h != nullptr, c.code == ORBA_ERR_OK);
        if (h) {
            EXPECT_EQ(orba_get_check_mode(h), ORBA_CHECK_INDEX);
        }
        orba_close_archive(&h);
    }
    // The archive's own key as the required signer.
    uint8_t pub[32];
    {
        MemIStream in(indexed);
        orba_handle h = orba_open_archive(in.is(), 0, nullptr);
        ASSERT_EQ(orba_get_pubkey(h, pub), ORBA_OK);
        orba_close_archive(&h);
    }
    orba_open_options opt{};
    opt.signer = pub;
    int32_t err = 1;
    orba_handle h = orba_open_memory(indexed.data(), indexed.size(), 0, &opt, &err);
    EXPECT_EQ(err, ORBA_ERR_OK);
    EXPECT_EQ(orba_get_check_mode(h), ORBA_CHECK_INDEX);
    orba_close_archive(&h);
}

TEST(BlockIndex, EveryArchiveByteChangedNeverServesIt) {
    // Only the signature check stands between a change and the reader here:
    // members stored without CRC checks would serve changed bytes. Four
    // blocks, every 7th byte (the sweep changes every byte of a one-block
    // archive).
    WriterPlan p = plan_of(true, -1, false);
    p.members[0].data.resize(30000);
    p.members[1].data.resize(20000);
    const Bytes plain = write_archive(p);
    ASSERT_EQ(orba_index_block_count(uint32_t(plain.size())), 4u);
    const Bytes indexed = with_block_index(plain, kTestKey.data());
    int refused = 0, readFailed = 0;
    for (size_t i = 100; i < plain.size(); i += 7) {
        Bytes d = indexed;
        d[i] ^= 0x20;
        LogCapture log;
        MemIStream in(d);
        orba_handle h = orba_open_archive(in.is(), ORBA_OPEN_NO_CRC_CHECKS, nullptr);
        if (!h) {
            refused++;
            EXPECT_FALSE(log.errors().empty()) << i;
            continue;
        }
        bool failed = false;
        for (orba_fidx f = 0; f < p.members.size(); f++) {
            Bytes got(p.members[f].data.size() + 1);
            const orba_fd fd = orba_fopen(h, f);
            const int32_t r = orba_read(h, fd, got.data(), int32_t(got.size()));
            orba_fclose(h, fd);
            if (r < 0) {
                failed = true;
                continue;
            }
            got.resize(size_t(r));
            EXPECT_EQ(got, p.members[f].data) << "byte " << i << " changed and served";
        }
        EXPECT_TRUE(failed) << "byte " << i << " changed and the archive read as good";
        if (failed) {
            readFailed++;
            EXPECT_TRUE(log.has(2, "read_chunk: archive changed after the signature check")) << i;
        }
        orba_close_archive(&h);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(readFailed, 0);
}

}  // namespace
