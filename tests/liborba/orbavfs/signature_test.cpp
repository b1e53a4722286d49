// SPDX-License-Identifier: BSD-2-Clause
// Signed, unverified and unsigned archives, and a changed byte in every
// region of a signed archive.
#include <gtest/gtest.h>

#include <set>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

ArchivePlan signed_plan() {
    MemberOptions o;
    o.privkey = kTestKey;
    o.author = "Signer";
    o.title = "Signed";
    o.comment = "a comment";
    return make_archive(sample_members(), o);
}

struct Answers {
    bool opened;
    int32_t hasPubkey, authenticated, getPubkey;
    Key32 key;
};

Answers open_and_ask(const Bytes &bytes, uint32_t flags) {
    LogCapture log;
    Opened o(bytes, flags);
    Answers a{o.h != nullptr, orba_has_pubkey(o.h), orba_is_authenticated(o.h), 0, {}};
    a.key.fill(0xEE);
    a.getPubkey = orba_get_pubkey(o.h, a.key.data());
    return a;
}

TEST(Signature, StatesAndPublicKey) {
    const ArchivePlan s = signed_plan();
    const Key32 pub = s.plain_pubkey();
    const Bytes signedBytes = s.build();
    const Key32 zero{};

    Answers a = open_and_ask(signedBytes, 0);
    ASSERT_TRUE(a.opened);
    EXPECT_EQ(a.hasPubkey, 1);
    EXPECT_EQ(a.authenticated, 1);
    EXPECT_EQ(a.getPubkey, 0);
    EXPECT_EQ(a.key, pub);

    a = open_and_ask(signedBytes, ORBA_OPEN_NO_SIGNATURE_CHECK);
    ASSERT_TRUE(a.opened);
    EXPECT_EQ(a.hasPubkey, 1);
    EXPECT_EQ(a.authenticated, 0);
    EXPECT_EQ(a.getPubkey, 0);
    EXPECT_EQ(a.key, pub);

    const Bytes unsignedBytes = make_archive(sample_members()).build();
    for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK, 0xFFFFFFFFu}) {
        a = open_and_ask(unsignedBytes, flags);
        ASSERT_TRUE(a.opened);
        EXPECT_EQ(a.hasPubkey, 0);
        EXPECT_EQ(a.authenticated, 0);
        EXPECT_EQ(a.getPubkey, -1);
        EXPECT_EQ(a.key, zero);
    }
    // Neither the missing handle nor a missing destination is a fault.
    Key32 k;
    k.fill(1);
    EXPECT_EQ(orba_get_pubkey(nullptr, k.data()), -1);
    EXPECT_EQ(k, zero);
    Opened o(signedBytes);
    EXPECT_EQ(orba_get_pubkey(o.h, nullptr), 0);
}

TEST(Signature, VerifierStopsAtTheEndOfTheArchive) {
    ArchivePlan s = signed_plan();
    s.trailing = random_bytes(1000, 3);
    EXPECT_EQ(open_and_ask(s.build(), 0).authenticated, 1);
}

TEST(Signature, WrongKeyFailsVerification) {
    ArchivePlan s = signed_plan();
    Key32 otherPriv = kTestKey;
    otherPriv[0] ^= 1;
    ArchivePlan t = s;
    t.privkey = otherPriv;   // signed by another key ...
    t.pubkey = s.plain_pubkey();  // ... but naming the first one
    LogCapture log;
    Opened o(t.build());
    EXPECT_EQ(o.h, nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"orba_open_archive: invalid digital signature"});
}

// One byte changed per region. Before offset 100 and in the main header the
// change breaks the key chain or a header field, whatever the flags; after
// it the signature catches it, and without verification the directory CRC
// or (for a chunk) only the read.
TEST(Signature, OneChangedBytePerRegion) {
    Layout L;
    const Bytes good = signed_plan().build(&L);
    const std::set<std::string> headerChecks = {"orba_open_archive: invalid version",
                                                "orba_open_archive: invalid flags",
                                                "orba_open_archive: corrupted header data"};
    const std::string badSig = "orba_open_archive: invalid digital signature";
    struct Row {
        const char *region;
        uint32_t at;
        bool headerFailure;      // fails a header check under any flags
        const char *unverified;  // with ORBA_OPEN_NO_SIGNATURE_CHECK; nullptr = opens
    };
    const Row rows[] = {
        {"signature field", 4 + 10, true, ""},
        {"public key", 68 + 5, true, ""},
        {"author", L.author + 1, true, ""},
        {"title", L.title, true, ""},
        {"main header", L.main_header + 7, true, ""},
        {"chunk record", L.records[3] + 100, false, nullptr},
        {"directory header crc", L.dirofs + 1, false, "orba_open_archive: corrupted packed directory data"},
        {"packed directory", L.dir_data + L.dir_len / 2, false, "orba_open_archive: corrupted packed directory data"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.region);
        Bytes b = good;
        b[r.at] ^= 0x20;
        for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK}) {
            LogCapture log;
            Opened o(b, flags);
            const auto errs = log.errors();
            if (r.headerFailure) {
                EXPECT_EQ(o.h, nullptr);
                ASSERT_EQ(errs.size(), 1u);
                EXPECT_TRUE(headerChecks.count(errs[0])) << errs[0];
            } else if (flags == 0) {
                EXPECT_EQ(o.h, nullptr);
                EXPECT_EQ(errs, std::vector<std::string>{badSig});
            } else if (r.unverified) {
                EXPECT_EQ(o.h, nullptr);
                EXPECT_EQ(errs, std::vector<std::string>{r.unverified});
            } else {
                ASSERT_NE(o.h, nullptr);
                Bytes got;
                EXPECT_TRUE(read_member(o.h, 0, got));
                EXPECT_FALSE(read_member(o.h, 1, got));  // the changed raw chunk
                EXPECT_TRUE(log.has(2, "read_chunk: corrupted chunk 3 data (crc32)")) << log.dump();
            }
        }
    }
    // The comment block enters the data key: the directory header no longer
    // descrambles to sane sizes, or the signature fails.
    Bytes b = good;
    b[L.comment] ^= 1;
    for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK}) {
        LogCapture log;
        Opened o(b, flags);
        EXPECT_EQ(o.h, nullptr);
        ASSERT_EQ(log.errors().size(), 1u);
    }
}

}  // namespace
