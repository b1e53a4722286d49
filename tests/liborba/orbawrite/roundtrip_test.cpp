// SPDX-License-Identifier: BSD-2-Clause
// Archives written by the writer library and opened by the reader library:
// every level, the FAT, groups, comments, raw chunks, writes in pieces,
// signed and unsigned; everything the reader reports is compared.
#include <gtest/gtest.h>

#include <string>

#include "orbawrite/lz_pack.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;
using orbatest::Member;

namespace {

// A member level that stands for "written as raw chunk records packed here".
constexpr int32_t kRawChunks = -100;

// Writes m as raw chunk records packed here.
void write_raw(Build &b, const Member &m) {
    // The raw file is created with the CRC of the whole unpacked member, so it has to be known
    // before the first record. round_trip later compares the same value with what orba_get_fcrc32
    // reports.
    const uint32_t crc = orba_crc32(m.data.data(), uint32_t(m.data.size()));
    const int32_t fd = orbawr_create_raw_file(b.wad, m.name.c_str(), m.group.c_str(), crc, m.mtime);
    ASSERT_GE(fd, 0);
    // Room for the largest record: 4 bytes of chunk CRC plus 65536 bytes stored as they are.
    Bytes rec(65540);
    // Each record covers up to 65536 unpacked bytes: 140000 bytes give chunks of 65536, 65536 and
    // 8928. An empty member would write no record at all.
    for (size_t at = 0; at < m.data.size(); at += 65536) {
        const uint32_t u = uint32_t(std::min<size_t>(65536, m.data.size() - at));
        // The record starts with the CRC of this chunk's unpacked bytes, little-endian, whether or
        // not the chunk ends up packed.
        orba_store_le32(rec.data(), orba_crc32(m.data.data() + at, u));
        int32_t p = orba::lz_pack(nullptr, m.data.data() + at, int32_t(u), rec.data() + 4, 65535, 0);
        // A result of zero or less, or one longer than the input, falls back to storing the chunk.
        // A packed size equal to u still counts as packed, so the flag and not the length tells
        // the two forms apart.
        const bool packed = p > 0 && uint32_t(p) <= u;
        if (!packed) {
            std::memcpy(rec.data() + 4, m.data.data() + at, u);
            // From here p is the payload length in both cases: the last 464 bytes of a 66000-byte
            // member, if stored, make a record of 468 bytes.
            p = int32_t(u);
        }
        ASSERT_EQ(orbawr_write_raw_chunk(b.wad, fd, rec.data(), 4 + uint32_t(p), u, packed), 0);
    }
    ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
}

// Writes m through orbawr_write, step bytes at a time (0: all at once).
void write_packed(Build &b, const Member &m, size_t step) {
    const int32_t fd = orbawr_create_file(b.wad, m.level, m.name.c_str(), m.group.c_str(), m.mtime);
    ASSERT_GE(fd, 0);
    // For an empty member step stays 0, which does no harm because the loop below is then not
    // entered and the file is registered without a write.
    if (step == 0) step = m.data.size();
    // The last piece is cut to what is left: 200000 bytes in steps of 4096 make 48 full pieces and
    // one of 3392.
    for (size_t at = 0; at < m.data.size(); at += step)
        ASSERT_EQ(orbawr_write(b.wad, fd, m.data.data() + at,
                               int32_t(std::min(step, m.data.size() - at))),
                  0);
    ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
}

// The tests fill this by position and leave the tail at its defaults, so a field added or moved in
// the middle changes the meaning of their braces.
struct Trip {
    bool sign = false;
    bool fat = false;
    // A null text is written as null and expected back as the empty string; the same holds for
    // author and title.
    const char *comment = nullptr;
    const char *author = "An Author";
    const char *title = "A Title";
    // Used by write_packed alone; raw members keep their fixed chunk size.
    size_t write_step = 0;
};

// Builds an archive of the members, opens it with the reader and compares
// everything the reader reports; both libraries release all they took.
void round_trip(const std::vector<Member> &members, const Trip &t) {
    Build b;
    // Signing is what the writer does with flags 0; the flag turns it off, so sign is inverted
    // here.
    ASSERT_TRUE(b.open(t.author, t.title, t.comment, t.sign ? 0 : ORBAWR_NEW_DONT_SIGN));
    // Asked for before the first member is created, so it holds for the whole archive.
    if (t.fat) orbawr_force_fat(b.wad);
    for (const Member &m : members) {
        if (m.level == kRawChunks)
            write_raw(b, m);
        else
            write_packed(b, m, t.write_step);
    }
    ASSERT_EQ(b.finish(), 0);
    // Checked before the reader starts. The reader gets a counting manager of its own, so a leak
    // can be laid to one library or the other.
    ASSERT_EQ(b.mm.live, 0);

    orbatest::CountingMemman rmm;
    orbatest::MemIStream is(b.os.data);
    LogCapture log;
    orba_handle h = orba_open_archive(is.is(), 0, rmm.vfs());
    ASSERT_NE(h, nullptr) << log.dump();
    EXPECT_EQ(orba_is_authenticated(h), t.sign ? 1 : 0);
    EXPECT_EQ(orba_has_pubkey(h), t.sign ? 1 : 0);
    uint8_t pub[32];
    // An unsigned archive gives -1, and pub is then not looked at, since it was never initialised
    // here.
    EXPECT_EQ(orba_get_pubkey(h, pub), t.sign ? 0 : -1);
    if (t.sign) {
        EXPECT_EQ(0, std::memcmp(pub, b.pub, 32));
    }
    EXPECT_STREQ(orba_get_archive_author(h), t.author ? t.author : "");
    EXPECT_STREQ(orba_get_archive_title(h), t.title ? t.title : "");
    const std::string ctext = t.comment ? t.comment : "";
    ASSERT_EQ(orba_get_archive_comment_size(h), ctext.size());
    // One byte more than the text, for the terminator. Comparing through c_str() drops that byte
    // again; got itself is longer than ctext and would not compare equal.
    std::string got(ctext.size() + 1, '\0');
    orba_get_archive_comment(h, got.data(), uint32_t(got.size()));
    EXPECT_EQ(got.c_str(), ctext);

    // Fatal, because the loop uses i as an index into both the archive and members. It also relies
    // on the archive keeping the order in which members were written.
    ASSERT_EQ(orba_get_archive_file_count(h), members.size());
    for (uint32_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(orba_get_file_name(h, i), m.name.c_str());
        // Groups equal under case folding share the spelling first given.
        std::string group = m.group;
        // The search ends at m itself at the latest. In mixed_members "docs/exact" has the group
        // "docs", but "docs/readme.txt" came first with "Docs", so "Docs" is expected.
        for (const Member &o : members)
            if (orba_str_equ_ci(o.group.c_str(), m.group.c_str())) {
                group = o.group;
                break;
            }
        // A member without a group may be reported as null or as empty text; both are accepted.
        const char *g = orba_get_file_group_name(h, i);
        EXPECT_EQ(std::string(g ? g : ""), group);
        EXPECT_EQ(orba_get_file_size(h, i), int32_t(m.data.size()));
        EXPECT_EQ(orba_get_ftime(h, i), m.mtime);
        EXPECT_EQ(orba_get_fcrc32(h, i), orba_crc32(m.data.data(), uint32_t(m.data.size())));
        // The lookup has to lead back to i, so the names within one member list must differ.
        EXPECT_EQ(orba_find_file(h, m.name.c_str()), int32_t(i));
        // In one read, then in pieces that cross the chunk boundaries.
        const orba_fd fd = orba_fopen(h, i);
        ASSERT_GE(fd, 0);
        // Ten spare bytes make the read ask for more than the member holds, so it must stop at the
        // end by itself; an empty member must give 0.
        Bytes back(m.data.size() + 10);
        const int32_t n = orba_read(h, fd, back.data(), int32_t(back.size()));
        // Fatal, because a negative n would turn into a huge size in the resize below.
        ASSERT_EQ(n, int32_t(m.data.size()));
        back.resize(size_t(n));
        EXPECT_EQ(back, m.data);
        orba_fclose(h, fd);
        const orba_fd pfd = orba_fopen(h, i);
        ASSERT_GE(pfd, 0);
        // 10000 does not divide 65536, so the seventh read, from 60000 to 70000, spans the first
        // chunk boundary.
        Bytes pieces, buf(10000);
        // Zero is the end and a negative result an error. Both end the loop, and an error shows up
        // as missing bytes in the comparison.
        for (int32_t k; (k = orba_read(h, pfd, buf.data(), int32_t(buf.size()))) > 0;)
            pieces.insert(pieces.end(), buf.begin(), buf.begin() + k);
        EXPECT_EQ(pieces, m.data);
        orba_fclose(h, pfd);
    }
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    orba_close_archive(&h);
    EXPECT_EQ(rmm.live, 0);
}

// The sizes pick the chunk cases: 150000 is two full chunks and 18928 bytes, 65536 is exactly one,
// 70000 runs into a second, and there is an empty member and one of a single byte. "Docs" and
// "docs" differ in case on purpose of the group check in round_trip.
std::vector<Member> mixed_members(int32_t level) {
    return {
        {"docs/readme.txt", orbatest::text_bytes(150000, 1), "Docs", 1700000000, level},
        {"docs/empty", {}, "", 0, level},
        {"bin/noise.bin", orbatest::random_bytes(70000, 2), "Binary", 42, level},
        {"docs/exact", orbatest::text_bytes(65536, 3), "docs", 7, level},
        {"tiny", {'!'}, "", 1, level},
    };
}

TEST(RoundTrip, EveryLevelSignedAndUnsigned) {
    for (int32_t level : {-1, 0, 1, 2, 3}) {
        for (bool sign : {true, false}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (sign ? " signed" : ""));
            round_trip(mixed_members(level), {sign, false, "a short comment"});
        }
    }
}

TEST(RoundTrip, ForcedFatRawChunksAndComments) {
    std::vector<Member> m = mixed_members(2);
    // Raw members follow packed ones, and a packed member follows them in turn, so both ways of
    // writing must leave the archive ready for the other.
    m.push_back({"raw/packed", orbatest::text_bytes(140000, 8), "Raw", 5, kRawChunks});
    m.push_back({"raw/stored", orbatest::random_bytes(66000, 9), "", 6, kRawChunks});
    m.push_back({"after/raw", orbatest::text_bytes(1000, 10), "Docs", 9, 3});
    const std::string long_comment = std::string(65535, 'c');
    const std::string multi = "line one\nline two\ttabbed";
    for (bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "fat" : "no fat");
        round_trip(m, {true, fat, multi.c_str()});
        round_trip(m, {false, fat, nullptr, nullptr, nullptr});
    }
    // Empty author and title instead of null ones; the reader is expected to report the two alike.
    round_trip(m, {false, false, long_comment.c_str(), "", ""});
    round_trip(m, {true, false, "x"});
}

// Members written 4096 bytes at a time, with a name outside ASCII and chunk
// boundaries hit exactly and just missed.
TEST(RoundTrip, WritesInPieces) {
    const struct {
        bool sign, fat;
        int32_t level;
    } runs[] = {{false, false, -1}, {false, false, 0}, {false, false, 1},
                {true, false, 2},   {true, true, 3},   {false, true, 1}};
    for (const auto &run : runs) {
        SCOPED_TRACE(testing::Message() << "level " << run.level << (run.sign ? " signed" : "")
                                        << (run.fat ? " fat" : ""));
        // Rebuilt for each run because the level is part of the member. In steps of 4096 the 65536
        // bytes end exactly on the sixteenth write, while 65537 leaves a single byte for a
        // seventeenth write and a second chunk.
        const std::vector<Member> members = {
            {"docs/readme.txt", orbatest::text_bytes(200000, 1), "docs", 1700000000, run.level},
            {"empty", {}, "", 0, run.level},
            {"exact", orbatest::random_bytes(65536, 2), "bin", 0, run.level},
            {"noise.bin", orbatest::random_bytes(65537, 3), "bin", 5, run.level},
            {"x/Ελλάδα", orbatest::text_bytes(1000, 4), "", 0, run.level},
        };
        round_trip(members, {run.sign, run.fat, "Line one\nline two", "Author", "Title", 4096});
    }
}

}  // namespace
